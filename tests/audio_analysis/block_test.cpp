// Conversion of decoded blocks to floats, the mono mix and the block peak.
#include "decoder.hpp"
#include "fake_track.hpp"
#include "track.hpp"
#include "waveform.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace tarnelle {
namespace {

// Copies the raw bytes of each value in host byte order, so a test lays out a plane exactly as it
// would sit in memory; three int16_t values give six bytes.
template <typename T>
std::vector<std::byte> bytes_of(std::initializer_list<T> values) {
    std::vector<std::byte> out(values.size() * sizeof(T));
    std::memcpy(out.data(), std::data(values), out.size());
    return out;
}

// Fills the fields as given and checks nothing, so the fault tests can build blocks whose shape
// breaks the rules.
DecodedBlock block_of(SampleFormat format, bool planar, std::uint32_t channels, std::uint64_t frames,
                      std::vector<std::vector<std::byte>> planes) {
    DecodedBlock block;
    block.format = format;
    block.planar = planar;
    block.channel_count = channels;
    block.frame_count = frames;
    block.planes = std::move(planes);
    return block;
}

// The expected values follow from the inputs. u8 is offset by 128 and divided by 128: 0 gives -1,
// 255 gives 127/128 = 0.9921875 and 192 gives 0.5. s16 divides by 32768, so 16384 gives 0.5. s32
// has 1<<30 over 2^31 = 0.5. s64 has 1<<61 over 2^63 = 0.25. Floats pass unchanged, even the
// largest float and -0.0.
TEST(BlockConversion, ScalesEverySampleFormat) {
    const float max = std::numeric_limits<float>::max();
    struct Case {
        const char* name;
        DecodedBlock block;
        std::vector<float> expected;
    };
    // Planar planes come out interleaved frame by frame. For s16 planar, the planes {-32768,
    // 16384} and {8192, 0} give frame 0 = (-1.0, 0.25) and frame 1 = (0.5, 0.0).
    const std::vector<Case> cases = {
        {"u8 packed",
         block_of(SampleFormat::u8, false, 2, 2, {bytes_of<std::uint8_t>({0, 128, 255, 192})}),
         {-1.0f, 0.0f, 0.9921875f, 0.5f}},
        {"s16 packed",
         block_of(SampleFormat::s16, false, 2, 2, {bytes_of<std::int16_t>({-32768, 32767, 16384, -1})}),
         {-1.0f, 32767.0f / 32768.0f, 0.5f, -1.0f / 32768.0f}},
        {"s16 planar",
         block_of(SampleFormat::s16, true, 2, 2,
                  {bytes_of<std::int16_t>({-32768, 16384}), bytes_of<std::int16_t>({8192, 0})}),
         {-1.0f, 0.25f, 0.5f, 0.0f}},
        {"s32 planar",
         block_of(SampleFormat::s32, true, 1, 3,
                  {bytes_of<std::int32_t>({std::numeric_limits<std::int32_t>::min(), 1 << 30, 0})}),
         {-1.0f, 0.5f, 0.0f}},
        {"s64 packed",
         block_of(SampleFormat::s64, false, 1, 2,
                  {bytes_of<std::int64_t>({std::numeric_limits<std::int64_t>::min(), 1LL << 61})}),
         {-1.0f, 0.25f}},
        {"f32 passes unchanged",
         block_of(SampleFormat::f32, false, 1, 3, {bytes_of<float>({1.5f, -0.0f, max})}),
         {1.5f, -0.0f, max}},
        {"f64 planar narrows",
         block_of(SampleFormat::f64, true, 2, 1, {bytes_of<double>({0.1}), bytes_of<double>({-3.0})}),
         {0.1f, -3.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> got = interleaved_samples(c.block);
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit is checked as well, to catch
            // a negative zero turned positive.
            EXPECT_EQ(got[i], c.expected[i]) << "at " << i;
            EXPECT_EQ(std::signbit(got[i]), std::signbit(c.expected[i])) << "at " << i;
        }
    }
}

// Each case breaks one shape rule. A block must have channels. A packed plane must hold frames ×
// channels × width bytes: two s16 frames of stereo need 8 bytes, not 6. A planar block needs one
// plane per channel. There must be at least one plane.
TEST(BlockConversion, MisshapenBlocksAreFaults) {
    struct Case {
        const char* name;
        DecodedBlock block;
    };
    const std::vector<Case> cases = {
        {"no channels", block_of(SampleFormat::f32, false, 0, 0, {{}})},
        {"plane too short", block_of(SampleFormat::s16, false, 2, 2, {bytes_of<std::int16_t>({1, 2, 3})})},
        {"planar with one plane for two channels",
         block_of(SampleFormat::s16, true, 2, 1, {bytes_of<std::int16_t>({1})})},
        {"no plane at all", block_of(SampleFormat::f32, false, 1, 0, {})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The result is discarded; only the throw matters. All three entry points must refuse the
        // same blocks.
        EXPECT_THROW(static_cast<void>(interleaved_samples(c.block)), AnalysisFault);
        MonoSamples mono;
        EXPECT_THROW(mix_to_mono(c.block, mono), AnalysisFault);
        EXPECT_THROW(static_cast<void>(block_peak(c.block)), AnalysisFault);
    }
}

// Each frame's channels are summed from -0.0 and divided by the channel count. Two negative zeros
// then stay -0.0, where a start at +0.0 would give +0.0. Stereo (0.5, -0.25) gives 0.25 / 2 =
// 0.125.
TEST(MixToMono, AveragesChannelsFromNegativeZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        DecodedBlock block;
        std::vector<float> expected;
    };
    const std::vector<Case> cases = {
        {"stereo (0.5, -0.25)", fake::f32_block(2, {0.5f, -0.25f}), {0.125f}},
        {"stereo of negative zeros stays negative", fake::f32_block(2, {-0.0f, -0.0f}), {-0.0f}},
        {"16-bit -32768 is -1.0", fake::s16_block(2, {-32768, -32768}), {-1.0f}},
        {"three channels divide by three",
         fake::f32_block(3, {0.3f, 0.3f, 0.6f, 1.0f, 1.0f, 1.0f}),
         {(0.3f + 0.3f + 0.6f) / 3.0f, 1.0f}},
        {"mono is passed bit for bit", fake::f32_block(1, {-0.0f, 1.25f, -7.5f}), {-0.0f, 1.25f, -7.5f}},
        {"no frames adds nothing", fake::f32_block(2, {}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The list starts non-empty to show that mix_to_mono appends after what is already there
        // and keeps it.
        MonoSamples mono = {9.0f};  // appends after what is there
        mix_to_mono(c.block, mono);
        ASSERT_EQ(mono.size(), c.expected.size() + 1);
        EXPECT_EQ(mono.front(), 9.0f);
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(mono[i + 1], c.expected[i]) << "at " << i;
            EXPECT_EQ(std::signbit(mono[i + 1]), std::signbit(c.expected[i])) << "at " << i;
        }
    }

    // The mix passes a NaN through, unlike the peak, which skips it.
    MonoSamples mono;
    mix_to_mono(fake::f32_block(1, {nan}), mono);
    ASSERT_EQ(mono.size(), 1u);
    EXPECT_TRUE(std::isnan(mono[0]));
}

// The peak is the largest magnitude of the mono mix, not of any one channel. So (16384, -16384)
// averages to 0 and gives a peak of 0. (1.5, 2.5) gives 2.0, NaNs are skipped, and an empty or
// all-NaN block gives 0.0.
TEST(BlockPeak, TakesTheLargestMagnitudeOfTheMix) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        DecodedBlock block;
        float expected;
    };
    const std::vector<Case> cases = {
        {"(16384, 16384) is 0.5", fake::s16_block(2, {16384, 16384, 16384, 16384}), 0.5f},
        {"(16384, -16384) cancels", fake::s16_block(2, {16384, -16384, 16384, -16384}), 0.0f},
        {"negative peak counts by magnitude", fake::f32_block(1, {0.25f, -0.75f, 0.5f}), 0.75f},
        {"no frames is 0.0", fake::f32_block(2, {}), 0.0f},
        {"NaN never becomes the peak", fake::f32_block(1, {nan, 0.25f, nan}), 0.25f},
        {"all NaN is 0.0", fake::f32_block(2, {nan, nan}), 0.0f},
        {"float sources may exceed 1.0", fake::f32_block(2, {1.5f, 2.5f}), 2.0f},
        {"an infinity is kept", fake::f32_block(1, {0.5f, -inf}), inf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const float peak = block_peak(c.block);
        EXPECT_EQ(peak, c.expected);
        // The peak is never negative, not even a -0.0 from an empty or cancelling block.
        EXPECT_FALSE(std::signbit(peak));
    }
}

// The peak and the mono mix are taken over chunks of frames (and lanes within
// them): wherever the largest frame falls, and whatever the layout, they are
// the same as one plain pass over the interleaved samples.
TEST(BlockPeak, LongBlocksGiveThePeakAndMixOfAPlainPass) {
    struct Layout {
        const char* name;
        SampleFormat format;
        bool planar;
        std::uint32_t channels;
    };
    const std::vector<Layout> layouts = {
        {"s16 packed mono", SampleFormat::s16, false, 1},       {"s16 packed stereo", SampleFormat::s16, false, 2},
        {"s16 packed 3 channels", SampleFormat::s16, false, 3}, {"s32 planar stereo", SampleFormat::s32, true, 2},
        {"f32 planar stereo", SampleFormat::f32, true, 2},      {"f32 packed stereo", SampleFormat::f32, false, 2},
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::uint32_t seed = 12345;
    // A linear congruential step. Shifting right by 17 leaves 15 bits, 0 to 32767, and the minus
    // 16384 gives -16384 to 16383. That is always below the loud frame's 30000.
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>(seed >> 17) - 16384;  // within +-0.5 of full scale
    };
    for (const auto& layout : layouts) {
        // The frame counts include lengths just below, at and just above 256.
        for (const std::uint64_t frames : {1u, 7u, 255u, 256u, 257u, 1000u, 4096u}) {
            // The loud frame is put first, in the middle and last, so it falls at each end of the
            // block and inside it.
            for (const std::uint64_t loud : {std::uint64_t{0}, frames / 2, frames - 1}) {
                SCOPED_TRACE(std::string(layout.name) + ", " + std::to_string(frames) + " frames, loudest at " +
                             std::to_string(loud));
                const std::size_t width = bytes_per_sample(layout.format);
                // A packed block holds all channels in one plane, and a planar block has one plane
                // per channel. For planar s32 stereo of 1000 frames, that is two planes of 1000 ×
                // 4 bytes.
                const std::size_t planes = layout.planar ? layout.channels : 1;
                DecodedBlock block =
                    block_of(layout.format, layout.planar, layout.channels, frames,
                             std::vector<std::vector<std::byte>>(
                                 planes, std::vector<std::byte>(frames * layout.channels / planes * width)));
                for (std::uint64_t f = 0; f < frames; ++f) {
                    for (std::uint32_t c = 0; c < layout.channels; ++c) {
                        const int value = f == loud ? 30000 : next();
                        // Planar samples sit at f × width in plane c, and packed samples at (f ×
                        // channels + c) × width in plane 0.
                        std::byte* at = layout.planar ? block.planes[c].data() + f * width
                                                      : block.planes[0].data() + (f * layout.channels + c) * width;
                        if (layout.format == SampleFormat::s16) {
                            const auto sample = static_cast<std::int16_t>(value);
                            std::memcpy(at, &sample, width);
                        } else if (layout.format == SampleFormat::s32) {
                            // Scaling by 65536 keeps the same fraction of full scale. 30000 ×
                            // 65536 / 2^31 is still 30000 / 32768.
                            const std::int32_t sample = value * 65536;
                            std::memcpy(at, &sample, width);
                        } else {
                            // A NaN now and then, which a plain pass skips too.
                            const float sample = f % 97 == 3 && f != loud ? nan : static_cast<float>(value) / 32768.0f;
                            std::memcpy(at, &sample, width);
                        }
                    }
                }
                // The reference reuses interleaved_samples, so it checks the chunked peak and mix
                // against a plain pass, not the sample conversion again.
                const std::vector<float> values = interleaved_samples(block);
                float expected = 0.0f;
                MonoSamples expected_mix;
                for (std::uint64_t f = 0; f < frames; ++f) {
                    float sum = -0.0f;
                    for (std::uint32_t c = 0; c < layout.channels; ++c) {
                        sum += values[f * layout.channels + c];
                    }
                    expected_mix.push_back(sum / static_cast<float>(layout.channels));
                    const float magnitude = std::fabs(expected_mix.back());
                    // A comparison with NaN is always false, so a NaN mix never raises the
                    // expected peak, matching what block_peak is expected to do.
                    if (magnitude > expected) {
                        expected = magnitude;
                    }
                }
                EXPECT_EQ(block_peak(block), expected);
                // This guards the reference itself: the loud frame must have reached it.
                EXPECT_GE(expected, 30000.0f / 32768.0f);
                // The mono mix goes over the same chunks: bit for bit a plain
                // pass, appended after what the list already holds.
                MonoSamples mix = {0.25f};
                mix_to_mono(block, mix);
                ASSERT_EQ(mix.size(), frames + 1);
                EXPECT_EQ(mix.front(), 0.25f);
                // memcmp compares bits, so NaN frames and negative zeros must match exactly, which
                // EXPECT_EQ on floats could not check because NaN never equals NaN.
                EXPECT_EQ(std::memcmp(mix.data() + 1, expected_mix.data(), frames * sizeof(float)), 0);
            }
        }
    }
}

// A frame becomes whole seconds plus a fraction of frame × numerator / denominator. 66150 / 44100
// is 1 s and 0.5. 7 × 3 / 4 = 21/4 is 5 s and 0.25. The largest frame times 1'000'000 would
// overflow 64 bits if multiplied first, yet it must still give the largest frame in seconds.
TEST(FrameToTime, SplitsSecondsWithoutOverflow) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* name;
        std::uint64_t frame;
        TimeBase base;
        std::uint64_t seconds;
        double fraction;
    };
    const std::vector<Case> cases = {
        {"frame 0", 0, {1, 44'100}, 0, 0.0},
        {"one second and a half", 66'150, {1, 44'100}, 1, 0.5},
        {"numerator above one", 7, {3, 4}, 5, 0.25},
        {"largest frame times a large numerator", max, {1'000'000, 1'000'000}, max, 0.0},
        {"largest frame at 48 kHz", max, {1, 48'000}, max / 48'000, static_cast<double>(max % 48'000) / 48'000.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SeekTime time = frame_to_time(c.frame, c.base);
        EXPECT_EQ(time.seconds, c.seconds);
        EXPECT_DOUBLE_EQ(time.fraction, c.fraction);
    }
    // A zero denominator is a fault, not a division.
    EXPECT_THROW(static_cast<void>(frame_to_time(1, {1, 0})), AnalysisFault);
}

}  // namespace
}  // namespace tarnelle
