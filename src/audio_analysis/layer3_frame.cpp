#include "layer3_frame.hpp"

#include <algorithm>
#include <array>

namespace tarnelle {
namespace {

// kbit/s by bit-rate index; index 0 is free format, 15 is forbidden.
constexpr std::array<unsigned, 15> MPEG1_RATES = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr std::array<unsigned, 15> LSF_RATES = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
constexpr std::array<unsigned, 3> MPEG1_SAMPLE_RATES = {44100, 48000, 32000};

constexpr std::size_t HEADER_SIZE = 4;

struct Layout {
    bool lsf = false;  // MPEG-2 or 2.5: one granule a frame, smaller side information
    unsigned sample_rate = 0;
    std::size_t side_info = 0;
    bool crc = false;
};

std::optional<Layout> layout_of(std::uint32_t header) {
    const unsigned version = (header >> 19) & 3;  // 0: MPEG-2.5, 2: MPEG-2, 3: MPEG-1
    const unsigned layer = (header >> 17) & 3;    // 1: Layer III
    const unsigned rate_index = (header >> 10) & 3;
    if ((header >> 21) != 0x7ff || version == 1 || layer != 1 || rate_index == 3) {
        return std::nullopt;
    }
    Layout layout;
    layout.lsf = version != 3;
    layout.sample_rate = MPEG1_SAMPLE_RATES[rate_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    const bool mono = ((header >> 6) & 3) == 3;
    layout.side_info = layout.lsf ? (mono ? 9 : 17) : (mono ? 17 : 32);
    layout.crc = ((header >> 16) & 1) == 0;
    return layout;
}

std::size_t frame_size(const Layout& layout, unsigned bitrate_index, bool padded) {
    const unsigned kbits = (layout.lsf ? LSF_RATES : MPEG1_RATES)[bitrate_index];
    return (layout.lsf ? 72 : 144) * kbits * 1000 / layout.sample_rate + (padded ? 1 : 0);
}

}  // namespace

std::optional<Layer3Frame> parse_layer3(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < HEADER_SIZE) {
        return std::nullopt;
    }
    const std::uint32_t header = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                 (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    const auto layout = layout_of(header);
    const unsigned bitrate_index = (header >> 12) & 15;
    if (!layout || bitrate_index == 0 || bitrate_index == 15) {
        return std::nullopt;
    }
    Layer3Frame frame;
    frame.header = header;
    frame.size = frame_size(*layout, bitrate_index, ((header >> 9) & 1) != 0);
    frame.data_offset = HEADER_SIZE + (layout->crc ? 2 : 0) + layout->side_info;
    frame.granules = layout->lsf ? 1 : 2;
    if (bytes.size() < frame.size || frame.size < frame.data_offset) {
        return std::nullopt;
    }
    const std::uint8_t* side = bytes.data() + frame.data_offset - layout->side_info;
    // main_data_begin leads the side information: 9 bits, or 8 in MPEG-2 and 2.5.
    frame.main_data_begin = layout->lsf ? side[0] : (std::size_t{side[0]} << 1) | (side[1] >> 7);
    // Then private bits and (MPEG-1) the scale factor selection, then per
    // granule and channel a fixed-size record that starts with its coded length.
    const std::size_t channels = ((header >> 6) & 3) == 3 ? 1 : 2;
    std::size_t bit = layout->lsf ? 8 + channels : 9 + (channels == 1 ? 5 : 3) + 4 * channels;
    const std::size_t record = layout->lsf ? 63 : 59;
    for (std::size_t i = 0; i < frame.granules * channels; ++i, bit += record) {
        std::size_t length = 0;
        for (std::size_t b = bit; b < bit + 12; ++b) {
            length = (length << 1) | ((side[b / 8] >> (7 - b % 8)) & 1);
        }
        frame.main_data_bits += length;
    }
    return frame;
}

std::vector<std::uint8_t> reservoir_frame(const Layer3Frame& like, std::span<const std::uint8_t> reservoir) {
    // One channel: the decoder's reservoir is one stream of bytes whatever the
    // channels, and a mono frame costs half as much to decode.
    const std::uint32_t mono = like.header | (3u << 6);
    const auto layout = layout_of(mono);
    if (!layout) {
        return {};
    }
    Layout plain = *layout;
    plain.crc = false;
    for (unsigned index = 1; index < 15; ++index) {
        const std::size_t size = frame_size(plain, index, false);
        if (size < HEADER_SIZE + plain.side_info + reservoir.size()) {
            continue;
        }
        // No CRC, the new bit rate, no padding, no joint-stereo modes: the rest
        // of the header (version, rate) stays.
        std::uint32_t header = mono | (1u << 16);
        header = (header & ~(15u << 12)) | (index << 12);
        header &= ~((1u << 9) | (3u << 4));
        std::vector<std::uint8_t> frame(size, 0);
        for (int i = 0; i < 4; ++i) {
            frame[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(header >> (24 - 8 * i));
        }
        // Side information all zero: main data begins here, and every granule
        // is empty, so the frame decodes to silence and reads none of its bytes.
        std::copy(reservoir.begin(), reservoir.end(), frame.end() - static_cast<std::ptrdiff_t>(reservoir.size()));
        return frame;
    }
    return {};
}

std::optional<Layer3Frame> parse_whole_layer3(std::span<const std::uint8_t> bytes) {
    const auto frame = parse_layer3(bytes);
    if (!frame || frame->size != bytes.size()) {
        return std::nullopt;
    }
    return frame;
}

std::vector<std::uint8_t> reservoir_frame_before(std::span<const std::uint8_t> frame,
                                                 std::span<const std::span<const std::uint8_t>> before) {
    const auto own = parse_whole_layer3(frame);
    if (!own) {
        return {};
    }
    std::vector<std::uint8_t> reservoir(own->main_data_begin);
    std::size_t missing = reservoir.size();
    for (std::size_t i = before.size(); missing > 0 && i-- > 0;) {
        const auto earlier = parse_whole_layer3(before[i]);
        if (!earlier) {
            return {};
        }
        const std::size_t take = std::min(missing, earlier->data_size());
        std::copy_n(before[i].begin() + static_cast<std::ptrdiff_t>(earlier->size - take), take,
                    reservoir.begin() + static_cast<std::ptrdiff_t>(missing - take));
        missing -= take;
    }
    if (missing > 0) {
        return {};
    }
    return reservoir_frame(*own, reservoir);
}

}  // namespace tarnelle
