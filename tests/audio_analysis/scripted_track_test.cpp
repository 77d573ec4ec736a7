// decode_to_mono and the waveform summary over a scripted decoder layer, for
// the cases no real file produces.
#include "fake_track.hpp"
#include "track.hpp"
#include "waveform.hpp"

#include <gtest/gtest.h>

namespace tarnelle {
namespace {

using fake::constant_block;
using fake::failing_packet;
using fake::packet;
using fake::params;
using fake::read_failure;

// Holds the scripted lines in a shared Script, so the test can still read what the fake track
// recorded on it (sought_frames, decodes, reads) after handing it to make_track.
std::shared_ptr<fake::Script> script_of(std::vector<fake::Line> lines) {
    auto script = std::make_shared<fake::Script>();
    script->lines = std::move(lines);
    return script;
}

// Each error kind is either skipped, treated as a clean end that keeps the samples so far, or
// turned into a failure with a fixed message prefix such as "limit reached: " or "malformed
// stream: ".
TEST(DecodeTrackToMono, EndsOrFailsAsTheErrorKindSays) {
    struct Case {
        const char* name;
        std::vector<fake::Line> lines;
        // A value means the decode must succeed with exactly these samples; an error holds the
        // exact message the failure must carry.
        std::expected<MonoSamples, std::string> expected;
    };
    // The third argument of packet marks another track (1 and 7 here), and those packets add
    // nothing; an io error, whether from a read or from decoding, ends the track as success with
    // what came before it.
    const std::vector<Case> cases = {
        {"end of stream is success", {packet(constant_block(2, 0.5f))}, MonoSamples{0.5f, 0.5f}},
        {"read failure half way keeps the first half",
         {packet(constant_block(1, 0.25f)), read_failure(DecodeError::io("Input/output error (os error 5)")),
          packet(constant_block(1, 0.75f))},
         MonoSamples{0.25f}},
        {"packets of another track are skipped",
         {packet(constant_block(1, 0.9f), 0, 1), packet(constant_block(1, 0.25f)),
          packet(constant_block(1, 0.9f), 0, 7)},
         MonoSamples{0.25f}},
        {"malformed packets are skipped",
         {failing_packet(DecodeError::malformed("bad frame")), packet(constant_block(1, 0.25f))},
         MonoSamples{0.25f}},
        {"every packet malformed is an empty success",
         {failing_packet(DecodeError::malformed("x")), failing_packet(DecodeError::malformed("y"))},
         MonoSamples{}},
        {"an io error while decoding ends the track",
         {packet(constant_block(1, 0.25f)), failing_packet(DecodeError::io("end of stream")),
          packet(constant_block(1, 0.75f))},
         MonoSamples{0.25f}},
        {"a decoder asking to be reset fails",
         {packet(constant_block(1, 0.25f)), failing_packet(DecodeError::reset_required())},
         std::unexpected(std::string("decoder needs to be reset"))},
        {"a limit while decoding fails",
         {failing_packet(DecodeError::limit("Cannot allocate memory"))},
         std::unexpected(std::string("limit reached: Cannot allocate memory"))},
        {"an unsupported read fails",
         {read_failure(DecodeError::unsupported("feature x"))},
         std::unexpected(std::string("unsupported feature: feature x"))},
        {"a malformed read fails",
         {read_failure(DecodeError::malformed("broken page"))},
         std::unexpected(std::string("malformed stream: broken page"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenedTrack track = fake::make_track(script_of(c.lines), params());
        const auto result = decode_track_to_mono(track);
        // Every case builds its track from the default params(), so each success must report
        // 44,100 Hz.
        if (c.expected) {
            // On a failure here the streamed message shows which error stopped the decode.
            ASSERT_TRUE(result) << result.error().message();
            EXPECT_EQ(result->samples, *c.expected);
            EXPECT_EQ(result->sample_rate, 44'100u);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message(), c.expected.error());
        }
    }
}

// Clearing only the sample rate makes the decode fail with this message, though a decodable packet
// is scripted.
TEST(DecodeTrackToMono, NeedsASampleRate) {
    TrackParams p = params();
    p.sample_rate.reset();
    OpenedTrack track = fake::make_track(script_of({packet(constant_block(1, 0.5f))}), p);
    const auto result = decode_track_to_mono(track);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Unknown sample rate");
}

// A whole-track decode that records a test failure if it is ever called, so passing it proves the
// stated-length way never falls back to decoding everything.
WholeTrackDecode no_whole_decode() {
    return []() -> std::expected<MonoTrack, AnalysisError> {
        ADD_FAILURE() << "the stated-length way decoded the whole track";
        return std::unexpected(AnalysisError("unexpected"));
    };
}

// Captures the samples by value, so the returned decode stays valid after this call returns; it
// always reports 44,100 Hz.
WholeTrackDecode whole_decode_of(MonoSamples samples) {
    return [samples]() -> std::expected<MonoTrack, AnalysisError> { return MonoTrack{samples, 44'100}; };
}

// 403 frames in 4 parts gives 100 frames a part (403 / 4 truncated), so the seeks go to 0, 100,
// 200 and 300, each decodes one packet, and a constant block's peak is its value.
TEST(WaveformStatedLength, SeeksEachPartAndTakesTheFirstDecodedBlock) {
    // Four parts of 100 frames; each line sits at the start of a part.
    auto script = script_of({
        packet(constant_block(10, 0.1f), 0),
        packet(constant_block(10, 0.2f), 100),
        packet(constant_block(10, 0.3f), 200),
        packet(constant_block(10, 0.4f), 300),
    });
    OpenedTrack track = fake::make_track(script, params(403));
    const auto peaks = waveform_of_track(track, 4, no_whole_decode());
    ASSERT_TRUE(peaks);
    EXPECT_EQ(*peaks, (WaveformPeaks{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(script->sought_frames, (std::vector<std::uint64_t>{0, 100, 200, 300}));
    EXPECT_EQ(script->decodes, 4u);
}

// Each part may read PACKETS_PER_BIN packets; a part gets 0.0 when those reads bring no decoded
// block of this track, and a failed read stops the part before its budget is spent.
TEST(WaveformStatedLength, SpendsAtMostThreeReadsPerPart) {
    const auto other = [](float v, std::uint64_t at) { return packet(constant_block(1, v), at, 5); };
    const auto bad = [](std::uint64_t at) { return failing_packet(DecodeError::malformed("x"), at); };
    struct Case {
        const char* name;
        std::vector<fake::Line> lines;
        std::uint64_t total_frames;
        std::uint64_t bins;
        WaveformPeaks expected;
        std::vector<std::uint64_t> sought;
    };
    // In the zero-frame case the empty block still counts as the part's first decoded block, so
    // the 0.7 packet is never used; with 3 frames in 5 parts the part length is 0, so every seek
    // goes to frame 0.
    const std::vector<Case> cases = {
        {"three packets of another track give 0.0",
         {other(0.9f, 0), other(0.9f, 0), other(0.9f, 0), packet(constant_block(1, 0.5f), 0),
          packet(constant_block(1, 0.7f), 10)},
         20,
         2,
         {0.0f, 0.7f},
         {0, 10}},
        {"the third read may still decode",
         {other(0.9f, 0), bad(0), packet(constant_block(1, 0.5f), 0), packet(constant_block(1, 0.7f), 10)},
         20,
         2,
         {0.5f, 0.7f},
         {0, 10}},
        {"three failed decodes give 0.0",
         {bad(0), bad(0), bad(0), packet(constant_block(1, 0.5f), 0)},
         20,
         1,
         {0.0f},
         {0}},
        {"a failed read ends the part at once",
         {read_failure(DecodeError::malformed("x"), 0), packet(constant_block(1, 0.5f), 0),
          packet(constant_block(1, 0.7f), 10)},
         20,
         2,
         {0.0f, 0.7f},
         {0, 10}},
        {"parts whose seek lands at the end of the stream get 0.0",
         {packet(constant_block(1, 0.5f), 0), packet(constant_block(1, 0.6f), 10)},
         40,
         4,
         {0.5f, 0.6f, 0.0f, 0.0f},
         {0, 10, 20, 30}},
        {"a length below bins seeks every part to frame 0",
         {packet(constant_block(4, 0.25f), 0), packet(constant_block(4, 0.75f), 4)},
         3,
         5,
         {0.25f, 0.25f, 0.25f, 0.25f, 0.25f},
         {0, 0, 0, 0, 0}},
        {"a block of zero frames is a peak of 0.0",
         {packet(fake::f32_block(2, {}), 0), packet(constant_block(1, 0.7f), 0)},
         10,
         1,
         {0.0f},
         {0}},
    };
    // In the end-of-stream case, 40 frames in 4 parts seek to 20 and 30, where no line is left, so
    // those parts get 0.0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto script = script_of(c.lines);
        OpenedTrack track = fake::make_track(script, params(c.total_frames));
        const auto peaks = waveform_of_track(track, c.bins, no_whole_decode());
        ASSERT_TRUE(peaks) << peaks.error().message();
        EXPECT_EQ(*peaks, c.expected);
        EXPECT_EQ(script->sought_frames, c.sought);
        // The read bound holds across all parts together, not just for each one.
        EXPECT_LE(script->reads, c.bins * PACKETS_PER_BIN);
    }
}

// Every seek fails here, so each part decodes the next packet after where the previous part
// stopped, giving 0.1, 0.2 and 0.3 in script order rather than by position.
TEST(WaveformStatedLength, AFailedSeekReadsOnFromWhereThePreviousPartStopped) {
    auto script = script_of({packet(constant_block(1, 0.1f), 0), packet(constant_block(1, 0.2f), 50),
                             packet(constant_block(1, 0.3f), 100)});
    script->seek_error = DecodeError::seek_failed("no index");
    OpenedTrack track = fake::make_track(script, params(300));
    const auto peaks = waveform_of_track(track, 3, no_whole_decode());
    ASSERT_TRUE(peaks);
    EXPECT_EQ(*peaks, (WaveformPeaks{0.1f, 0.2f, 0.3f}));
}

// Without a stated length the peaks come from the whole decoded track split into equal parts, each
// peak being the largest absolute value in its part.
TEST(WaveformUnstatedLength, TakesTheLargestMagnitudeOfEachPart) {
    // 10,001 samples in 2000 parts: 5 samples each, the last sample unused.
    MonoSamples samples(10'001, 0.0f);
    // Part p gets one nonzero sample at p * 5 + p % 5 with alternating sign: part 3 puts +0.0015
    // at index 18, and part 4 puts -0.002 at index 24, whose peak is 0.002.
    for (std::size_t part = 0; part < 2000; ++part) {
        samples[part * 5 + part % 5] = (part % 2 == 0 ? -1.0f : 1.0f) * static_cast<float>(part) / 2000.0f;
    }
    // 10,001 / 2000 truncates to 5 samples a part, so this last sample falls outside every part;
    // if it were counted, the last peak would be 5.0.
    samples[10'000] = 5.0f;
    OpenedTrack track = fake::make_track(script_of({}), params());
    const auto peaks = waveform_of_track(track, 2000, whole_decode_of(samples));
    ASSERT_TRUE(peaks);
    ASSERT_EQ(peaks->size(), 2000u);
    for (std::size_t part = 0; part < 2000; ++part) {
        EXPECT_EQ((*peaks)[part], static_cast<float>(part) / 2000.0f) << "part " << part;
    }
}

// NaN samples give a peak of 0.0 instead of spreading NaN into the summary, and a part of signed
// zeros gives 0.0.
TEST(WaveformUnstatedLength, NaNAndSilenceGiveZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    OpenedTrack track = fake::make_track(script_of({}), params());
    const auto peaks = waveform_of_track(track, 2, whole_decode_of({nan, nan, -0.0f, 0.0f}));
    ASSERT_TRUE(peaks);
    EXPECT_EQ(*peaks, (WaveformPeaks{0.0f, 0.0f}));
}

// The whole-track decode's error comes back with its message unchanged.
TEST(WaveformUnstatedLength, PassesTheDecodeFailureOn) {
    OpenedTrack track = fake::make_track(script_of({}), params());
    const auto peaks = waveform_of_track(track, 10, []() -> std::expected<MonoTrack, AnalysisError> {
        return std::unexpected(AnalysisError("Unknown sample rate"));
    });
    ASSERT_FALSE(peaks);
    EXPECT_EQ(peaks.error().message(), "Unknown sample rate");
}

// Both the time base and the sample rate are cleared, and in both ways the time base error is the
// one reported.
TEST(Waveform, UnknownTimeBaseFailsOnBothWays) {
    for (const std::optional<std::uint64_t> total :
         {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{1000}}) {
        SCOPED_TRACE(total ? "stated length" : "unstated length");
        TrackParams p = params(total);
        p.time_base.reset();
        p.sample_rate.reset();
        OpenedTrack track = fake::make_track(script_of({packet(constant_block(1, 0.5f))}), p);
        const auto peaks = waveform_of_track(track, 10, whole_decode_of(MonoSamples(100, 0.5f)));
        ASSERT_FALSE(peaks);
        EXPECT_EQ(peaks.error().message(), "Unknown time base");
    }
}

// These inputs make waveform_of_track throw AnalysisFault rather than return an error: zero bins,
// fewer samples than bins, no samples, or more than MAX_BINS bins.
TEST(Waveform, BrokenInvariantsAreFaults) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> total_frames;
        std::uint64_t bins;
        MonoSamples whole;
    };
    const std::vector<Case> cases = {
        {"zero bins with a stated length", 1000, 0, {}},
        {"zero bins without a stated length", std::nullopt, 0, MonoSamples(10, 0.5f)},
        {"fewer samples than bins", std::nullopt, 11, MonoSamples(10, 0.5f)},
        {"no samples at all", std::nullopt, 1, {}},
        {"more bins than can be reserved", 1000, MAX_BINS + 1, {}},
        {"absurd bins", std::nullopt, std::numeric_limits<std::uint64_t>::max(), MonoSamples(10, 0.5f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenedTrack track = fake::make_track(script_of({packet(constant_block(1, 0.5f))}), params(c.total_frames));
        EXPECT_THROW(static_cast<void>(waveform_of_track(track, c.bins, whole_decode_of(c.whole))), AnalysisFault);
    }
}

// A scripted block with zero channels makes waveform_of_track throw AnalysisFault instead of
// giving a peak.
TEST(Waveform, ABlockWithoutChannelsIsAFault) {
    auto script = script_of({packet(fake::f32_block(0, {}))});
    OpenedTrack track = fake::make_track(script, params(100));
    EXPECT_THROW(static_cast<void>(waveform_of_track(track, 1, no_whole_decode())), AnalysisFault);
}

}  // namespace
}  // namespace tarnelle
