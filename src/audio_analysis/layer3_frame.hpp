// Just enough of the MPEG audio Layer III frame layout to rebuild a decoder's
// bit reservoir after a seek: a frame's data may begin in the frames before
// it, and a decoder that lands on it cold has none of those bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarnelle {

struct Layer3Frame {
    std::uint32_t header = 0;
    std::size_t size = 0;             // whole frame, header included
    std::size_t data_offset = 0;      // first byte after header, CRC and side information
    std::size_t main_data_begin = 0;  // bytes of its data that lie before data_offset
    std::size_t granules = 2;         // 2 in MPEG-1, 1 in MPEG-2 and 2.5
    std::size_t main_data_bits = 0;   // its granules' coded length, all channels

    // The bytes this frame adds to the stream of main data.
    [[nodiscard]] std::size_t data_size() const noexcept { return size - data_offset; }
    // The bytes of the stream of main data after this frame's own data ends,
    // up to the end of the frame: what a decoder keeps for the next frame to
    // reach back into. Nothing when its data would end past the frame.
    [[nodiscard]] std::optional<std::size_t> reservoir_after() const noexcept {
        const std::size_t coded = (main_data_bits + 7) / 8;
        if (coded > main_data_begin + data_size()) {
            return std::nullopt;
        }
        return main_data_begin + data_size() - coded;
    }
};

// The frame at the start of `bytes`, when it is a whole Layer III frame with a
// bit rate of the table (free-format frames have no length of their own).
std::optional<Layer3Frame> parse_layer3(std::span<const std::uint8_t> bytes);

// A mono frame of the same version and rate as `like` that decodes to
// silence, holds no data of its own and ends with `reservoir`, so that a
// decoder fed it has exactly those bytes to reach back into. Empty when
// `reservoir` is longer than any frame of that kind can carry.
std::vector<std::uint8_t> reservoir_frame(const Layer3Frame& like, std::span<const std::uint8_t> reservoir);

// The frame in `bytes` when they are exactly one whole Layer III frame (a
// packet of MPEG audio that a reservoir can be taken from).
std::optional<Layer3Frame> parse_whole_layer3(std::span<const std::uint8_t> bytes);

// The silent frame that gives a decoder about to be fed `frame` the bytes
// its data begins in: the last bytes of the main data of `before`, the whole
// frames before it in stream order. Only as many of `before` as that takes
// (from the end) are read. Empty when `frame` or one of those is not a whole
// frame, when they hold too few bytes, or when reservoir_frame gives none.
std::vector<std::uint8_t> reservoir_frame_before(std::span<const std::uint8_t> frame,
                                                 std::span<const std::span<const std::uint8_t>> before);

}  // namespace tarnelle
