// Songs for the window suites, written at test time: 16-bit PCM WAV files.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>

namespace tarnelle::window_test {

// `seconds` of signal(t) (full scale at ±1) on every channel.
inline void write_wav(const std::filesystem::path& path, int rate, int channels, double seconds,
                      const std::function<double(double)>& signal) {
    // The frame count is rounded to the nearest whole frame: 0.5 seconds at 44100 Hz gives 22050
    // frames.
    const auto frames = static_cast<std::uint32_t>(std::lround(seconds * rate));
    // Each frame holds one 2-byte sample per channel, so 22050 stereo frames take 88200 bytes.
    const std::uint32_t data_bytes = frames * channels * 2;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size counts everything after this field: 4 bytes of "WAVE", 24 of fmt chunk, 8 of
    // data header (36 in all), then the samples.
    u32(36 + data_bytes);
    out.write("WAVEfmt ", 8);
    // The fmt chunk follows: body size 16, format 1 (PCM), channels, rate, bytes per second, bytes
    // per frame and bits per sample.
    u32(16);
    u16(1);
    u16(static_cast<std::uint16_t>(channels));
    u32(static_cast<std::uint32_t>(rate));
    u32(static_cast<std::uint32_t>(rate * channels * 2));
    u16(static_cast<std::uint16_t>(channels * 2));
    u16(16);
    out.write("data", 4);
    u32(data_bytes);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // The signal is sampled at time i / rate and scaled so that 1.0 becomes 32767; the same
        // sample is written to every channel.
        const auto s = static_cast<std::int16_t>(std::lround(signal(static_cast<double>(i) / rate) * 32767));
        for (int c = 0; c < channels; ++c) u16(static_cast<std::uint16_t>(s));
    }
}

}  // namespace tarnelle::window_test
