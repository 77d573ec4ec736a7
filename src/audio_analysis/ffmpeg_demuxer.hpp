// The default track's demuxer over FFmpeg: packets in container order, the
// held-packet history, and seeks that land with the decoder ready.
#pragma once

#include "ffmpeg_track_core.hpp"

#include <memory>

namespace tarnelle::ffmpeg_backend {

[[nodiscard]] SeekPolicy seek_policy(const AVFormatContext& format, const AVStream& stream,
                                     const AVCodecContext& codec);

[[nodiscard]] std::unique_ptr<Demuxer> make_demuxer(std::shared_ptr<TrackCore> core);

}  // namespace tarnelle::ffmpeg_backend
