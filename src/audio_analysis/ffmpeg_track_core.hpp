// What the FFmpeg demuxer and decoder of one track share. Internal to the
// FFmpeg layer: includes FFmpeg's headers.
#pragma once

#include "decoder.hpp"
#include "ffmpeg_handles.hpp"
#include "ffmpeg_io.hpp"
#include "packet_history.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace tarnelle::ffmpeg_backend {

// How a coarse seek lands, settled per container and codec when the track opens.
struct SeekPolicy {
    // Reach a target a little ahead by reading packets forward, without decoding,
    // instead of asking the container (whose seek may be a binary search over the file).
    bool read_forward = false;
    // How far ahead reading forward is still cheaper than the container's seek.
    std::int64_t forward_window = 0;
    // The lead-in the decoder needs before a target.
    LandingRule landing;
    // How far before the target the container seek aims, so the lead-in is read.
    std::int64_t lead_window = 0;
};

struct TrackCore {
    // Released bottom to top: decoder, demuxer, byte stream, file.
    FileHandle file;
    av::IoContextPtr io;
    av::FormatContextPtr format;
    av::CodecContextPtr codec;
    av::FramePtr frame;
    AVStream* stream = nullptr;
    SeekPolicy policy;

    // The last few packets of the default track read, so that a seek to a
    // target just passed can serve them again, and what a seek read ahead for
    // the caller: their records in `history`, the packets (whose bytes the
    // records point into) at the same indices here.
    PacketHistory history;
    std::deque<av::PacketPtr> packets;
    // End of the last default-track packet read from the container, when known.
    std::optional<std::int64_t> read_head;
    // The failure that ended a seek's reading, left for the caller's next read.
    int pending_error = 0;
    // The default-track packet the decoder was fed last, across a container
    // seek (which reads it anew), so that a landing keeps the decoder when it
    // already stands right before the target.
    av::PacketPtr last_fed_before_seek;
};

inline void remember_fed(TrackCore& core, std::optional<std::uint64_t> serial) {
    core.history.fed(serial);
    core.last_fed_before_seek.reset();
}

class FfmpegPacketBody final : public PacketBody {
public:
    FfmpegPacketBody(av::PacketPtr packet, std::optional<std::uint64_t> serial) noexcept
        : packet_(std::move(packet)), serial_(serial) {}
    [[nodiscard]] const AVPacket* get() const noexcept { return packet_.get(); }
    // Set for packets of the default track.
    [[nodiscard]] std::optional<std::uint64_t> serial() const noexcept { return serial_; }

private:
    av::PacketPtr packet_;
    std::optional<std::uint64_t> serial_;
};

[[nodiscard]] bool is_mpeg_audio(AVCodecID id);
// The stream timestamp of frame 0.
[[nodiscard]] std::int64_t track_origin(const AVStream& stream);

}  // namespace tarnelle::ffmpeg_backend
