#include "analysis.hpp"
#include "decoder.hpp"
#include "track.hpp"
#include "waveform.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <string>

namespace tarnelle {

DecodeError DecodeError::io(std::string text) { return {DecodeErrorKind::io, std::move(text)}; }

DecodeError DecodeError::malformed(std::string_view detail) {
    return {DecodeErrorKind::decode, "malformed stream: " + std::string(detail)};
}

DecodeError DecodeError::seek_failed(std::string_view detail) {
    return {DecodeErrorKind::seek, "seek error: " + std::string(detail)};
}

DecodeError DecodeError::unsupported(std::string_view feature) {
    return {DecodeErrorKind::unsupported, "unsupported feature: " + std::string(feature)};
}

DecodeError DecodeError::limit(std::string_view what) {
    return {DecodeErrorKind::limit, "limit reached: " + std::string(what)};
}

DecodeError DecodeError::reset_required() { return {DecodeErrorKind::reset_required, "decoder needs to be reset"}; }

namespace {
__extension__ typedef unsigned __int128 wide_uint;
}  // namespace

SeekTime frame_to_time(std::uint64_t frame, TimeBase time_base) {
    if (time_base.denominator == 0) {
        throw AnalysisFault("time base with a zero denominator");
    }
    const wide_uint product = static_cast<wide_uint>(frame) * time_base.numerator;
    const auto seconds = static_cast<std::uint64_t>(product / time_base.denominator);
    const auto rest = static_cast<std::uint64_t>(product % time_base.denominator);
    return {seconds, static_cast<double>(rest) / static_cast<double>(time_base.denominator)};
}

std::size_t bytes_per_sample(SampleFormat format) noexcept {
    switch (format) {
    case SampleFormat::u8: return 1;
    case SampleFormat::s16: return 2;
    case SampleFormat::s32: return 4;
    case SampleFormat::f32: return 4;
    case SampleFormat::s64: return 8;
    case SampleFormat::f64: return 8;
    }
    return 0;
}

namespace {

// One sample to float: a signed n-bit s becomes s / 2^(n-1), unsigned 8-bit u
// becomes u / 128 - 1. Dividing by a power of two is exact, so each integer
// value is rounded once.
template <typename T>
float to_float(T value) noexcept {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
        return static_cast<float>(value) / 128.0f - 1.0f;
    } else if constexpr (std::is_same_v<T, std::int16_t>) {
        return static_cast<float>(value) / 32768.0f;
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return static_cast<float>(value) / 2147483648.0f;
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return static_cast<float>(value) / 9223372036854775808.0f;
    } else {
        return static_cast<float>(value);  // f32 unchanged, f64 narrowed
    }
}

template <typename T>
T load(const std::byte* at) noexcept {
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

template <typename T>
void convert(const DecodedBlock& block, std::vector<float>& out) {
    const std::size_t channels = block.channel_count;
    if (block.planar) {
        for (std::size_t c = 0; c < channels; ++c) {
            const std::byte* plane = block.planes[c].data();
            for (std::size_t f = 0; f < block.frame_count; ++f) {
                out[f * channels + c] = to_float(load<T>(plane + f * sizeof(T)));
            }
        }
    } else {
        const std::byte* plane = block.planes.front().data();
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = to_float(load<T>(plane + i * sizeof(T)));
        }
    }
}

// Adds one channel's samples to the frame sums; a stride known at compile time
// (one sample, or two for packed stereo) lets the full chunks vectorise.
template <typename T, std::size_t STRIDE, std::size_t CHUNK>
void add_channel(float* sums, const std::byte* at, std::size_t count) {
    if (count == CHUNK) {
        for (std::size_t f = 0; f < CHUNK; ++f) {
            sums[f] += to_float(load<T>(at + f * STRIDE * sizeof(T)));
        }
    } else {
        for (std::size_t f = 0; f < count; ++f) {
            sums[f] += to_float(load<T>(at + f * STRIDE * sizeof(T)));
        }
    }
}

// Frames are mixed in chunks of a fixed length so that the loops over them vectorise.
constexpr std::size_t CHUNK = 256;

// Frames [first, first + count) of the block mixed to mono into `out`: each
// frame's channel values summed from `zero` in channel order, then divided by
// the channel count.
template <typename T>
void mix_chunk(const DecodedBlock& block, std::size_t first, std::size_t count, float zero, float* out) {
    const std::size_t channels = block.channel_count;
    std::fill_n(out, count, zero);
    for (std::size_t c = 0; c < channels; ++c) {
        if (block.planar || channels == 1) {
            add_channel<T, 1, CHUNK>(out, block.planes[block.planar ? c : 0].data() + first * sizeof(T), count);
            continue;
        }
        const std::byte* at = block.planes.front().data() + (first * channels + c) * sizeof(T);
        if (channels == 2) {
            add_channel<T, 2, CHUNK>(out, at, count);
        } else {
            for (std::size_t f = 0; f < count; ++f) {
                out[f] += to_float(load<T>(at + f * channels * sizeof(T)));
            }
        }
    }
    const auto divisor = static_cast<float>(channels);
    for (std::size_t f = 0; f < count; ++f) {
        out[f] /= divisor;
    }
}

// The peak of the mix without building an interleaved copy; the peak of the
// magnitudes does not depend on their order.
template <typename T>
float mono_peak(const DecodedBlock& block) {
    float mixed[CHUNK];
    float peak = 0.0f;
    for (std::size_t first = 0; first < block.frame_count; first += CHUNK) {
        const std::size_t count = std::min(CHUNK, block.frame_count - first);
        mix_chunk<T>(block, first, count, 0.0f, mixed);
        // Lanes of their own keep the comparison vectorisable; NaN compares
        // false, so it never becomes the peak.
        constexpr std::size_t LANES = 8;
        float lanes[LANES] = {};
        std::size_t f = 0;
        for (; f + LANES <= count; f += LANES) {
            for (std::size_t l = 0; l < LANES; ++l) {
                const float magnitude = std::fabs(mixed[f + l]);
                lanes[l] = lanes[l] < magnitude ? magnitude : lanes[l];
            }
        }
        for (; f < count; ++f) {
            const float magnitude = std::fabs(mixed[f]);
            peak = peak < magnitude ? magnitude : peak;
        }
        for (const float lane : lanes) {
            peak = peak < lane ? lane : peak;
        }
    }
    return peak;
}

template <typename T>
void append_mix(const DecodedBlock& block, MonoSamples& samples) {
    float mixed[CHUNK];
    for (std::size_t first = 0; first < block.frame_count; first += CHUNK) {
        const std::size_t count = std::min(CHUNK, block.frame_count - first);
        // From -0.0, so that a frame of negative zeros mixes to -0.0 and one
        // channel comes through bit for bit.
        mix_chunk<T>(block, first, count, -0.0f, mixed);
        samples.insert(samples.end(), mixed, mixed + count);
    }
}

// Calls `work` with a value of the C++ type that holds one sample of `format`.
template <typename F>
decltype(auto) with_sample_type(SampleFormat format, F&& work) {
    switch (format) {
    case SampleFormat::u8: return work(std::uint8_t{});
    case SampleFormat::s16: return work(std::int16_t{});
    case SampleFormat::s32: return work(std::int32_t{});
    case SampleFormat::s64: return work(std::int64_t{});
    case SampleFormat::f32: return work(float{});
    case SampleFormat::f64: break;
    }
    return work(double{});
}

void check_shape(const DecodedBlock& block) {
    if (block.channel_count == 0) {
        throw AnalysisFault("decoded block without channels");
    }
    const std::size_t width = bytes_per_sample(block.format);
    const std::size_t planes = block.planar ? block.channel_count : 1;
    const std::size_t per_plane = block.planar ? block.frame_count : block.frame_count * block.channel_count;
    if (block.planes.size() != planes) {
        throw AnalysisFault("decoded block with a wrong number of planes");
    }
    for (const auto& plane : block.planes) {
        if (plane.size() != per_plane * width) {
            throw AnalysisFault("decoded block with a plane of the wrong size");
        }
    }
}

}  // namespace

std::vector<float> interleaved_samples(const DecodedBlock& block) {
    check_shape(block);
    std::vector<float> out(block.frame_count * block.channel_count);
    with_sample_type(block.format, [&]<typename T>(T) { convert<T>(block, out); });
    return out;
}

float block_peak(const DecodedBlock& block) {
    check_shape(block);
    return with_sample_type(block.format, [&]<typename T>(T) { return mono_peak<T>(block); });
}

void mix_to_mono(const DecodedBlock& block, MonoSamples& samples) {
    check_shape(block);
    with_sample_type(block.format, [&]<typename T>(T) { append_mix<T>(block, samples); });
}

std::string os_error_message(int code) {
    char buffer[256];
    // The GNU strerror_r returns the message, which may or may not be in buffer.
    std::string message = strerror_r(code, buffer, sizeof buffer);
    while (!message.empty() &&
           (message.back() == ' ' || message.back() == '\n' || message.back() == '\t' || message.back() == '\r')) {
        message.pop_back();
    }
    return message + " (os error " + std::to_string(code) + ")";
}

}  // namespace tarnelle
