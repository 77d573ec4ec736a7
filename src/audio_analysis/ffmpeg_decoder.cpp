#include "ffmpeg_decoder.hpp"

#include "ffmpeg_error.hpp"
#include "track.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace tarnelle::ffmpeg_backend {
namespace {

// Two reads of the same packet: the same bytes from the same place. Ogg gives
// every packet of a page the page's position, and a damaged page may give
// several the same timestamp, so neither tells packets apart on its own.
bool same_packet(const AVPacket& a, const AVPacket& b) {
    return a.size == b.size && a.pos == b.pos && a.pts == b.pts && a.dts == b.dts &&
           (a.data == b.data || a.size == 0 || std::memcmp(a.data, b.data, static_cast<std::size_t>(a.size)) == 0);
}

// A Vorbis packet that starts like an identification header but is none: the
// decoder would drop its setup for it and refuse every packet after, so it is
// a packet that fails to decode. Real headers (a chained stream) pass.
bool false_vorbis_header(const AVCodecContext& codec, const AVPacket& packet) {
    return codec.codec_id == AV_CODEC_ID_VORBIS && packet.size > 7 && packet.data[0] == 1 &&
           std::memcmp(packet.data + 1, "vorbis", 6) != 0;
}

// Feeds a packet to the decoder and drops what it gives (a lead-in packet).
// False when it fails to decode; `serial` is that of a default-track packet.
bool decode_and_discard(TrackCore& core, const AVPacket& packet, std::optional<std::uint64_t> serial) {
    remember_fed(core, serial);
    bool decoded = !false_vorbis_header(*core.codec, packet) && avcodec_send_packet(core.codec.get(), &packet) >= 0;
    while (decoded) {
        const int status = avcodec_receive_frame(core.codec.get(), core.frame.get());
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
            break;
        }
        decoded = status >= 0;
        av_frame_unref(core.frame.get());
    }
    if (!decoded && serial) {
        core.history.feed_failed(serial);
    }
    return decoded;
}

// Feeds held[index] as a lead-in packet.
bool decode_held(TrackCore& core, std::size_t index) {
    return decode_and_discard(core, *core.packets[index], core.history[index].serial);
}

// Feeds the decoder the silent frame that carries held[index]'s reservoir.
bool decode_reservoir(TrackCore& core, std::size_t index, const std::vector<std::uint8_t>& bytes) {
    av::PacketPtr silent(av_packet_alloc());
    if (!silent || av_new_packet(silent.get(), static_cast<int>(bytes.size())) < 0) {
        throw std::bad_alloc();
    }
    std::copy(bytes.begin(), bytes.end(), silent->data);
    silent->stream_index = core.stream->index;
    silent->pts = core.packets[index]->pts;
    return decode_and_discard(core, *silent, std::nullopt);
}

std::optional<std::pair<SampleFormat, bool>> sample_format_of(int format) {
    switch (static_cast<AVSampleFormat>(format)) {
    case AV_SAMPLE_FMT_U8: return std::pair{SampleFormat::u8, false};
    case AV_SAMPLE_FMT_S16: return std::pair{SampleFormat::s16, false};
    case AV_SAMPLE_FMT_S32: return std::pair{SampleFormat::s32, false};
    case AV_SAMPLE_FMT_S64: return std::pair{SampleFormat::s64, false};
    case AV_SAMPLE_FMT_FLT: return std::pair{SampleFormat::f32, false};
    case AV_SAMPLE_FMT_DBL: return std::pair{SampleFormat::f64, false};
    case AV_SAMPLE_FMT_U8P: return std::pair{SampleFormat::u8, true};
    case AV_SAMPLE_FMT_S16P: return std::pair{SampleFormat::s16, true};
    case AV_SAMPLE_FMT_S32P: return std::pair{SampleFormat::s32, true};
    case AV_SAMPLE_FMT_S64P: return std::pair{SampleFormat::s64, true};
    case AV_SAMPLE_FMT_FLTP: return std::pair{SampleFormat::f32, true};
    case AV_SAMPLE_FMT_DBLP: return std::pair{SampleFormat::f64, true};
    default: return std::nullopt;
    }
}

class FfmpegDecoder final : public PacketDecoder {
public:
    explicit FfmpegDecoder(std::shared_ptr<TrackCore> core) noexcept : core_(std::move(core)) {}

    std::expected<DecodedBlock, DecodeError> decode(const Packet& packet) override {
        const auto* body = dynamic_cast<const FfmpegPacketBody*>(packet.body.get());
        if (body == nullptr) {
            throw AnalysisFault("packet from another demuxer");
        }
        AVCodecContext* codec = core_->codec.get();
        const AVPacket* av_packet = body->get();
        TrackCore& core = *core_;
        const auto failure = [&](DecodeError error) {
            core.history.feed_failed(body->serial());
            return std::unexpected(std::move(error));
        };
        if (av_packet->stream_index == core.stream->index) {
            const auto index = body->serial() ? core.history.index_of(*body->serial()) : std::nullopt;
            if (core.history.state_untrue() && !(index && core.history.holds_stream_state(*index))) {
                // Fed all the same, so that the decoder's state can become the stream's.
                static_cast<void>(decode_and_discard(core, *av_packet, body->serial()));
                return std::unexpected(DecodeError::malformed("decoder state does not follow the stream here"));
            }
            remember_fed(core, body->serial());
            if (false_vorbis_header(*codec, *av_packet)) {
                return failure(DecodeError::malformed("audio packet marked as a header"));
            }
        }
        int status = avcodec_send_packet(codec, av_packet);
        if (status < 0) {
            return failure(av::decode_error_from(status));
        }
        DecodedBlock block;
        bool shaped = false;
        AVFrame* frame = core_->frame.get();
        for (;;) {
            status = avcodec_receive_frame(codec, frame);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
                break;
            }
            if (status < 0) {
                // Frames already given stand; the failure is the packet's leftover
                // (a truncated last packet, say).
                if (shaped && block.frame_count > 0) {
                    break;
                }
                return failure(av::decode_error_from(status));
            }
            const bool appended = append_frame(*frame, block, shaped);
            av_frame_unref(frame);
            if (!appended) {
                return failure(DecodeError::malformed("frames of one packet differ in layout"));
            }
        }
        if (!shaped) {
            // No frame yet: an empty block in the decoder's layout. It needs a
            // channel count to be a block at all, so an unknown one counts as one.
            const auto format = sample_format_of(codec->sample_fmt);
            block.format = format ? format->first : SampleFormat::f32;
            block.planar = format ? format->second : false;
            block.channel_count = static_cast<std::uint32_t>(std::max(codec->ch_layout.nb_channels, 1));
            block.planes.resize(block.planar ? block.channel_count : 1);
        }
        core.history.decoded();
        return block;
    }

private:
    static bool append_frame(const AVFrame& frame, DecodedBlock& block, bool& shaped) {
        const auto format = sample_format_of(frame.format);
        if (!format) {
            throw AnalysisFault("decoder gave a sample format without a conversion");
        }
        const auto channels = static_cast<std::uint32_t>(std::max(frame.ch_layout.nb_channels, 0));
        if (!shaped) {
            block.format = format->first;
            block.planar = format->second;
            block.channel_count = channels;
            block.planes.resize(block.planar ? channels : 1);
            shaped = true;
        } else if (block.format != format->first || block.planar != format->second || block.channel_count != channels) {
            return false;
        }
        const auto frames = static_cast<std::size_t>(std::max(frame.nb_samples, 0));
        const std::size_t width = bytes_per_sample(block.format);
        const std::size_t plane_bytes = block.planar ? frames * width : frames * width * channels;
        for (std::size_t p = 0; p < block.planes.size(); ++p) {
            const auto* data = reinterpret_cast<const std::byte*>(frame.extended_data[p]);
            block.planes[p].insert(block.planes[p].end(), data, data + plane_bytes);
        }
        block.frame_count += frames;
        return true;
    }

    std::shared_ptr<TrackCore> core_;
};

}  // namespace

void land_decoder(TrackCore& core, std::size_t index) {
    const bool previous_fed_before_seek =
        index > 0 && core.last_fed_before_seek && same_packet(*core.last_fed_before_seek, *core.packets[index - 1]);
    const LandingPlan plan = core.history.plan_landing(index, previous_fed_before_seek);
    if (!plan.reset) {
        return;
    }
    avcodec_flush_buffers(core.codec.get());
    remember_fed(core, std::nullopt);
    core.history.decoder_reset();
    if (plan.reservoir && decode_reservoir(core, plan.reservoir->first, plan.reservoir->frame)) {
        for (std::size_t i = plan.reservoir->first; i < index; ++i) {
            if (!decode_held(core, i)) {
                core.history.state_untrue_from(plan.reservoir->first);
                return;
            }
        }
        return;
    }
    for (std::size_t i = plan.first; i < index; ++i) {
        static_cast<void>(decode_held(core, i));
    }
    core.history.finish_lead_in(plan.first, index);
}

std::unique_ptr<PacketDecoder> make_decoder(std::shared_ptr<TrackCore> core) {
    return std::make_unique<FfmpegDecoder>(std::move(core));
}

}  // namespace tarnelle::ffmpeg_backend
