// The default track's decoder over FFmpeg, and the landing plan's execution:
// resetting it and feeding it the lead-in.
#pragma once

#include "ffmpeg_track_core.hpp"

#include <cstddef>
#include <memory>

namespace tarnelle::ffmpeg_backend {

// Readies the decoder for held[index], the next packet handed out, as the
// history plans it.
void land_decoder(TrackCore& core, std::size_t index);

[[nodiscard]] std::unique_ptr<PacketDecoder> make_decoder(std::shared_ptr<TrackCore> core);

}  // namespace tarnelle::ffmpeg_backend
