// A scripted stand-in for the FFmpeg decoder layer, for what no real file
// produces: a track without sample rate or time base, a decoder asking to be
// reset, packets of another track, a read failure half way.
//
// The demuxer plays its script line by line; each line is one read, giving a
// packet (whose decoding gives the line's outcome) or a read error. Reads past
// the end give the io error "end of stream". A seek moves to the first line
// whose start_frame is at or after the sought frame (end of the script if none)
// and is recorded, so tests can check where parts were sought.
#pragma once

#include "decoder.hpp"
#include "track.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

namespace tarnelle::fake {

struct Line {
    std::uint32_t track_id = 0;
    std::uint64_t start_frame = 0;
    // What decoding the packet gives.
    std::expected<DecodedBlock, DecodeError> decoded = DecodedBlock{};
    // When set, this read fails with it instead of giving a packet.
    std::optional<DecodeError> read_error;
};

struct Script {
    std::vector<Line> lines;
    // When set, every seek fails with it (and leaves the position alone).
    std::optional<DecodeError> seek_error;

    // What the track saw.
    std::size_t position = 0;
    std::size_t reads = 0;
    std::size_t decodes = 0;
    std::vector<std::uint64_t> sought_frames;
};

// Track 0 at 44,100 Hz with a time base of 1/44100 and the given stated length.
[[nodiscard]] TrackParams params(std::optional<std::uint64_t> total_frames = std::nullopt);

// A track whose demuxer and decoder both work on `script`. Seeks turn a time
// back into a frame with params.time_base (1/44100 when the track has none).
[[nodiscard]] OpenedTrack make_track(std::shared_ptr<Script> script, TrackParams params);

// A packet line of track `track_id` that decodes to `block`.
[[nodiscard]] Line packet(DecodedBlock block, std::uint64_t start_frame = 0, std::uint32_t track_id = 0);
// A packet line that fails to decode with `error`.
[[nodiscard]] Line failing_packet(DecodeError error, std::uint64_t start_frame = 0, std::uint32_t track_id = 0);
// A read that fails with `error`.
[[nodiscard]] Line read_failure(DecodeError error, std::uint64_t start_frame = 0);

// Packed 32-bit float block; `values` holds frames x channels values, interleaved.
[[nodiscard]] DecodedBlock f32_block(std::uint32_t channels, const std::vector<float>& values);
// Packed 16-bit signed block; `values` interleaved.
[[nodiscard]] DecodedBlock s16_block(std::uint32_t channels, const std::vector<std::int16_t>& values);
// A mono f32 block of `frames` copies of `value`.
[[nodiscard]] DecodedBlock constant_block(std::uint64_t frames, float value);

}  // namespace tarnelle::fake
