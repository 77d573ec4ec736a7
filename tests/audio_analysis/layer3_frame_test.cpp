// Reading Layer III frame headers and the silent frame that carries a bit
// reservoir to the decoder after a seek.
#include "layer3_frame.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tarnelle {
namespace {

// A frame of `size` bytes after the four header bytes, side information
// starting with `first_side_bytes`.
std::vector<std::uint8_t> frame_bytes(std::uint32_t header, std::size_t size,
                                      std::vector<std::uint8_t> first_side_bytes, std::size_t offset = 4) {
    std::vector<std::uint8_t> bytes(size, 0);
    for (int i = 0; i < 4; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(header >> (24 - 8 * i));
    }
    std::copy(first_side_bytes.begin(), first_side_bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return bytes;
}

TEST(Layer3Frame, ReadsSizeDataOffsetAndMainDataBegin) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::optional<Layer3Frame> expected;
    };
    const std::vector<Case> cases = {
        // MPEG-1, 128 kbit/s, 44.1 kHz, joint stereo: 417 bytes, 32 of side information.
        {"MPEG-1 stereo", frame_bytes(0xfffb9064, 417, {0xff, 0x80}), Layer3Frame{0xfffb9064, 417, 36, 511}},
        {"padded", frame_bytes(0xfffb9264, 418, {0x00, 0x80}), Layer3Frame{0xfffb9264, 418, 36, 1}},
        {"with CRC", frame_bytes(0xfffa9064, 417, {0x12, 0x00}, 6), Layer3Frame{0xfffa9064, 417, 38, 0x24}},
        // MPEG-1 mono at 48 kHz, 64 kbit/s: 192 bytes, 17 of side information.
        {"MPEG-1 mono", frame_bytes(0xfffb54c4, 192, {0x80, 0x00}), Layer3Frame{0xfffb54c4, 192, 21, 256}},
        // MPEG-2, 64 kbit/s, 24 kHz, stereo: 72 * 64000 / 24000 = 192 bytes, 8 bits of main_data_begin.
        {"MPEG-2 stereo", frame_bytes(0xfff38400, 192, {0xff, 0xff}), Layer3Frame{0xfff38400, 192, 21, 255}},
        // MPEG-2.5, 8 kbit/s, 8 kHz, mono: 72 bytes.
        {"MPEG-2.5 mono", frame_bytes(0xffe318c0, 72, {0x07}), Layer3Frame{0xffe318c0, 72, 13, 7}},
        {"cut short", frame_bytes(0xfffb9064, 416, {}), std::nullopt},
        {"free format", frame_bytes(0xfffb0064, 417, {}), std::nullopt},
        {"forbidden bit rate", frame_bytes(0xfffbf064, 417, {}), std::nullopt},
        {"reserved sample rate", frame_bytes(0xfffb9c64, 417, {}), std::nullopt},
        {"reserved version", frame_bytes(0xffeb9064, 417, {}), std::nullopt},
        {"Layer II", frame_bytes(0xfffd9064, 417, {}), std::nullopt},
        {"no sync", frame_bytes(0x7ffb9064, 417, {}), std::nullopt},
        {"three bytes", {0xff, 0xfb, 0x90}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = parse_layer3(c.bytes);
        ASSERT_EQ(frame.has_value(), c.expected.has_value());
        if (frame) {
            EXPECT_EQ(frame->header, c.expected->header);
            EXPECT_EQ(frame->size, c.expected->size);
            EXPECT_EQ(frame->data_offset, c.expected->data_offset);
            EXPECT_EQ(frame->main_data_begin, c.expected->main_data_begin);
        }
    }
}

// An MPEG-1 mono frame (48 kHz, 64 kbit/s: 192 bytes, 171 of data) whose side
// information gives main_data_begin and the coded length of both granules.
std::vector<std::uint8_t> mono_frame(unsigned main_data_begin, unsigned first_granule, unsigned second_granule) {
    std::vector<std::uint8_t> bytes = frame_bytes(0xfffb54c4, 192, {});
    const auto put = [&](std::size_t bit, unsigned value, unsigned width) {
        for (unsigned i = 0; i < width; ++i, ++bit) {
            if ((value >> (width - 1 - i)) & 1) {
                bytes[4 + bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
            }
        }
    };
    put(0, main_data_begin, 9);
    // 5 private bits and 4 of scale factor selection, then 59 bits a granule.
    put(18, first_granule, 12);
    put(18 + 59, second_granule, 12);
    return bytes;
}

TEST(Layer3Frame, CountsTheCodedLengthAndWhatItLeavesForTheNextFrame) {
    struct Case {
        const char* name;
        unsigned main_data_begin, first, second;
        std::size_t bits;
        std::optional<std::size_t> left;
    };
    const std::vector<Case> cases = {
        // 10 bytes reached back into, 171 of its own, 150 coded: 31 left.
        {"data ends inside the frame", 10, 800, 400, 1200, 31},
        {"a partial last byte counts whole", 10, 801, 400, 1201, 30},
        {"nothing coded leaves it all", 300, 0, 0, 0, 471},
        {"data that would end past the frame", 0, 1000, 400, 1400, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = parse_layer3(mono_frame(c.main_data_begin, c.first, c.second));
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->main_data_begin, c.main_data_begin);
        EXPECT_EQ(frame->data_size(), 171u);
        EXPECT_EQ(frame->main_data_bits, c.bits);
        EXPECT_EQ(frame->reservoir_after(), c.left);
    }
}

TEST(Layer3Frame, ReservoirFrameIsTheSmallestSilentMonoFrameEndingInTheBytes) {
    const Layer3Frame stereo{0xfffa9064, 417, 38, 300};  // MPEG-1, 44.1 kHz, CRC, joint stereo
    const Layer3Frame lsf{0xfff38400, 192, 21, 200};     // MPEG-2, 24 kHz
    struct Case {
        const char* name;
        Layer3Frame like;
        std::size_t reservoir;
        std::size_t size;  // 0: no frame can carry it
    };
    const std::vector<Case> cases = {
        {"nothing to carry", stereo, 0, 104},  // 32 kbit/s
        {"511 bytes", stereo, 511, 626},       // 160 kbit/s holds only 522 - 4 - 17
        {"501 bytes fit 160 kbit/s exactly", stereo, 501, 522},
        {"502 bytes need 192 kbit/s", stereo, 502, 626},
        {"MPEG-2 keeps its version and rate", lsf, 255, 288},  // 96 kbit/s: 288 - 4 - 9
        {"more than the largest MPEG-2 frame holds", lsf, 468, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> reservoir(c.reservoir);
        for (std::size_t i = 0; i < reservoir.size(); ++i) {
            reservoir[i] = static_cast<std::uint8_t>(i * 7 + 1);
        }
        const std::vector<std::uint8_t> bytes = reservoir_frame(c.like, reservoir);
        ASSERT_EQ(bytes.size(), c.size);
        if (bytes.empty()) {
            continue;
        }
        const auto frame = parse_layer3(bytes);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->size, bytes.size());
        EXPECT_EQ(frame->main_data_begin, 0u);
        // Version, layer and sample rate stay; no CRC, mono, no padding, no stereo modes.
        EXPECT_EQ(frame->header & 0xfffe0c00, c.like.header & 0xfffe0c00);
        EXPECT_EQ(frame->header & 0x000103f0, 0x000100c0u);
        EXPECT_EQ(frame->data_offset, (c.like.header & 0x00080000) != 0 ? 4u + 17u : 4u + 9u);
        // Side information and filler are zero: empty granules.
        for (std::size_t i = 4; i < bytes.size() - c.reservoir; ++i) {
            ASSERT_EQ(bytes[i], 0) << "byte " << i;
        }
        EXPECT_TRUE(
            std::equal(reservoir.begin(), reservoir.end(), bytes.end() - static_cast<std::ptrdiff_t>(c.reservoir)));
    }
}

}  // namespace
}  // namespace tarnelle
