#include "ffmpeg_demuxer.hpp"

#include "ffmpeg_decoder.hpp"
#include "ffmpeg_error.hpp"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <utility>

namespace tarnelle::ffmpeg_backend {

bool is_mpeg_audio(AVCodecID id) { return id == AV_CODEC_ID_MP1 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP3; }

// MPEG audio's start time counts the encoder delay, which we keep as audio,
// so there frame 0 is timestamp 0.
std::int64_t track_origin(const AVStream& stream) {
    if (stream.start_time == AV_NOPTS_VALUE || is_mpeg_audio(stream.codecpar->codec_id)) {
        return 0;
    }
    return stream.start_time;
}

SeekPolicy seek_policy(const AVFormatContext& format, const AVStream& stream, const AVCodecContext& codec) {
    SeekPolicy policy;
    const AVRational per_frame{1, std::max(codec.sample_rate, 1)};
    // FLAC and Ogg seek by binary search, Matroska from coarse cues, MPEG audio
    // by guessing from the bytes; WAV, AIFF, CAF and MP4 seek exactly and cheaply.
    policy.read_forward = av_match_list(format.iformat->name, "flac,ogg,matroska,mp3,aac", ',') > 0;
    policy.forward_window = av_rescale_q(std::int64_t{10} * per_frame.den, per_frame, stream.time_base);
    const AVCodecID id = codec.codec_id;
    // MPEG audio reaches back into earlier frames (its bit reservoir); Vorbis and
    // AAC overlap each block with the one before.
    if (is_mpeg_audio(id) || id == AV_CODEC_ID_VORBIS || id == AV_CODEC_ID_AAC) {
        policy.landing.lead_in_packets = 1;
        // A layer III frame may begin its data up to 511 bytes before its header:
        // the packet before the target must itself be decoded from real bytes.
        policy.landing.lead_in_bytes = id == AV_CODEC_ID_MP3 ? 511 : 0;
        policy.landing.rebuild_reservoir = id == AV_CODEC_ID_MP3;
        const int frames = codec.frame_size > 0 ? codec.frame_size : 2048;
        policy.lead_window = av_rescale_q(static_cast<std::int64_t>(policy.landing.lead_in_packets) * frames + 1,
                                          per_frame, stream.time_base);
    }
    return policy;
}

namespace {

std::int64_t stream_timestamp(SeekTime time, const AVStream& stream) {
    const AVRational base = stream.time_base;
    const long double units = (static_cast<long double>(time.seconds) + time.fraction) *
                              static_cast<long double>(base.den) / static_cast<long double>(base.num);
    if (units >= static_cast<long double>(INT64_MAX / 4)) {
        return INT64_MAX / 4;
    }
    return std::llround(units) + track_origin(stream);
}

// Most packets a seek reads forward before it settles where it is.
constexpr int MAX_FORWARD_PACKETS = 4096;

std::int64_t start_of(const AVPacket& packet, std::int64_t fallback) {
    if (packet.pts != AV_NOPTS_VALUE) {
        return packet.pts;
    }
    if (packet.dts != AV_NOPTS_VALUE) {
        return packet.dts;
    }
    return fallback;
}

av::PacketPtr reference_to(const AVPacket& packet) {
    av::PacketPtr copy(av_packet_alloc());
    if (!copy || av_packet_ref(copy.get(), &packet) < 0) {
        throw std::bad_alloc();
    }
    return copy;
}

class FfmpegDemuxer final : public Demuxer {
public:
    explicit FfmpegDemuxer(std::shared_ptr<TrackCore> core) noexcept : core_(std::move(core)) {}

    std::expected<Packet, DecodeError> next_packet() override {
        TrackCore& core = *core_;
        PacketHistory& history = core.history;
        if (history.cursor() < history.size()) {
            av::PacketPtr packet = reference_to(*core.packets[history.cursor()]);
            const std::uint64_t serial = history[history.cursor()].serial;
            history.set_cursor(history.cursor() + 1);
            trim_history();
            return Packet{static_cast<std::uint32_t>(packet->stream_index),
                          std::make_unique<FfmpegPacketBody>(std::move(packet), serial)};
        }
        if (core.pending_error != 0) {
            return std::unexpected(av::decode_error_from(std::exchange(core.pending_error, 0)));
        }
        av::PacketPtr packet = read();
        if (!packet) {
            return std::unexpected(av::decode_error_from(std::exchange(core.pending_error, 0)));
        }
        std::optional<std::uint64_t> serial;
        if (packet->stream_index == core.stream->index) {
            serial = hold(reference_to(*packet));
            history.set_cursor(history.size());
            trim_history();
        }
        return Packet{static_cast<std::uint32_t>(packet->stream_index),
                      std::make_unique<FfmpegPacketBody>(std::move(packet), serial)};
    }

    std::expected<void, DecodeError> seek(SeekTime time, std::uint32_t track_id) override {
        TrackCore& core = *core_;
        AVFormatContext* format = core.format.get();
        if (track_id >= format->nb_streams) {
            return std::unexpected(av::seek_error_from(AVERROR_STREAM_NOT_FOUND));
        }
        const std::int64_t target = stream_timestamp(time, *format->streams[track_id]);
        if (static_cast<int>(track_id) != core.stream->index) {
            return container_seek(static_cast<int>(track_id), target);
        }
        if (const auto index = core.history.served_from(target)) {
            land_at(*index);
            return {};
        }
        // Reading on reaches the target when it lies inside the packet last read
        // or a little ahead of it (right after opening, ahead of the start).
        const std::optional<std::int64_t> reached =
            core.history.empty() ? core.read_head : std::optional{core.history.back().start + 1};
        const bool past = reached && core.read_head && target >= *reached;
        const bool inside_last = past && target < *core.read_head;
        const bool near_ahead = past && target - *core.read_head <= core.policy.forward_window;
        if (inside_last || (core.policy.read_forward && near_ahead)) {
            core.history.set_cursor(core.history.size());  // whatever waited lies before the target
        } else if (auto landed = container_seek(core.stream->index, target - core.policy.lead_window); !landed) {
            return landed;
        }
        read_up_to(target);
        return {};
    }

private:
    // Reads the next packet of any track; null with pending_error set on failure.
    av::PacketPtr read() {
        TrackCore& core = *core_;
        av::PacketPtr packet(av_packet_alloc());
        if (!packet) {
            throw std::bad_alloc();
        }
        const int status = av_read_frame(core.format.get(), packet.get());
        if (status < 0) {
            core.pending_error = status;
            return nullptr;
        }
        return packet;
    }

    // Keeps a default-track packet in the history; its serial.
    std::uint64_t hold(av::PacketPtr packet) {
        TrackCore& core = *core_;
        const std::int64_t fallback = core.read_head.value_or(0);
        PacketRecord record;
        record.start = start_of(*packet, fallback);
        std::int64_t duration = packet->duration;
        if (duration <= 0 && core.codec->frame_size > 0) {
            // Some containers leave packet durations out (ALAC in CAF); the codec's is as good.
            duration =
                av_rescale_q(core.codec->frame_size, AVRational{1, core.codec->sample_rate}, core.stream->time_base);
        }
        record.end = record.start + std::max<std::int64_t>(duration, 0);
        record.position = packet->pos;
        record.size = static_cast<std::size_t>(std::max(packet->size, 0));
        record.bytes = {packet->data, record.size};
        core.read_head = record.end;
        core.packets.push_back(std::move(packet));
        return core.history.hold(record);
    }

    void trim_history() {
        TrackCore& core = *core_;
        for (std::size_t dropped = core.history.trim(); dropped > 0; --dropped) {
            core.packets.pop_front();
        }
    }

    // Makes held[index] the next packet handed out, with the decoder ready for it.
    void land_at(std::size_t index) {
        core_->history.land_at(index);
        land_decoder(*core_, index);
    }

    std::expected<void, DecodeError> container_seek(int stream_index, std::int64_t target) {
        TrackCore& core = *core_;
        const int status = av_seek_frame(core.format.get(), stream_index, target, AVSEEK_FLAG_BACKWARD);
        if (status < 0) {
            // Reading goes on from where it stood, waiting packets included.
            return std::unexpected(av::seek_error_from(status));
        }
        const auto last_fed = core.history.last_fed();
        if (const auto fed = last_fed ? core.history.index_of(*last_fed) : std::nullopt) {
            core.last_fed_before_seek = std::move(core.packets[*fed]);
        }
        core.history.restart(target <= track_origin(*core.stream));
        core.packets.clear();
        core.read_head.reset();
        core.pending_error = 0;
        return {};
    }

    // Reads the default track forward to the first packet that starts at or
    // after `target` and leaves it for the caller, so that its block lies in the
    // part that starts there; at the end of the stream, the last packet if it
    // still holds the target. Packets of other tracks met on the way are dropped.
    void read_up_to(std::int64_t target) {
        TrackCore& core = *core_;
        for (int count = 0; count < MAX_FORWARD_PACKETS; ++count) {
            av::PacketPtr packet = read();
            if (!packet) {
                // The failure waits in pending_error for the caller's read.
                if (!core.history.empty()) {
                    const PacketRecord& last = core.history.back();
                    if (last.end > target || (last.end == last.start && last.start <= target)) {
                        land_at(core.history.size() - 1);
                    }
                }
                return;
            }
            if (packet->stream_index != core.stream->index) {
                continue;
            }
            hold(std::move(packet));
            if (core.history.back().start >= target) {
                land_at(core.history.size() - 1);
                return;
            }
            core.history.set_cursor(core.history.size());
            trim_history();
        }
    }

    std::shared_ptr<TrackCore> core_;
};

}  // namespace

std::unique_ptr<Demuxer> make_demuxer(std::shared_ptr<TrackCore> core) {
    return std::make_unique<FfmpegDemuxer>(std::move(core));
}

}  // namespace tarnelle::ffmpeg_backend
