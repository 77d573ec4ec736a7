/*
 * Tests for finding a song's key: where the three read stretches start for a stated length, which
 * blocks a scripted fake track hands to a recording engine step, how bad packets, failed seeks and
 * missing parameters are handled, naming keys from synthesized cadences, and a full run over a WAV
 * written to disk. `numbered_song` builds a script whose sample values name their block, and `run`
 * passes the fake track to `detect_opened_track_key` with an engine step that records what it was
 * given.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fake_track.hpp"
#include "key_detection.hpp"
#include "synth.hpp"

namespace {

using namespace tarnelle;

// The expected starts match positions at a sixth, a half and five sixths of the length, less
// 200,000 frames and floored at 0: for 6,000,000 frames, 1,000,000 - 200,000 = 800,000, and so on;
// for 1,199,999, the floored 999,999 gives 799,999.
TEST(KeySegmentStarts, StatedLengths) {
    struct Case {
        std::uint64_t total_frames;
        std::vector<std::uint64_t> starts;
    };
    const Case cases[] = {
        {6'000'000, {800'000, 2'800'000, 4'800'000}},
        {300'000, {0, 0, 50'000}},
        {1, {0, 0, 0}},
        {0, {0}},                            // no stated length: one stretch from the start
        {1'200'000, {0, 400'000, 800'000}},  // n / 6 exactly the lead: starts at 0
        {1'199'999, {0, 399'999, 799'999}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total_frames);
        EXPECT_EQ(key_segment_starts(c.total_frames), c.starts);
    }
}

// Each line is a block of `frames` mono samples whose value is the line's
// number, so the samples that reach the engine tell which lines were read.
std::shared_ptr<fake::Script> numbered_song(std::size_t lines, std::uint64_t frames) {
    // Block i is stamped at frame i * frames, so block starts and frame positions line up for the
    // seek expectations.
    auto script = std::make_shared<fake::Script>();
    for (std::size_t i = 0; i < lines; ++i) {
        script->lines.push_back(fake::packet(fake::constant_block(frames, static_cast<float>(i)), i * frames));
    }
    return script;
}

// Runs the detection with a recording engine step; returns the lines (one per
// run of equal samples) that it was given.
struct Seen {
    bool called = false;
    std::size_t sample_count = 0;
    std::uint32_t sample_rate = 0;
    std::vector<int> lines;
};

Seen run(const std::shared_ptr<fake::Script>& script, const TrackParams& params,
         std::expected<KeyName, AnalysisError>* result_out = nullptr) {
    Seen seen;
    OpenedTrack track = fake::make_track(script, params);
    auto result = detect_opened_track_key(track, [&](const MonoSamples& samples, std::uint32_t rate) {
        seen.called = true;
        seen.sample_count = samples.size();
        seen.sample_rate = rate;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // A new entry is pushed only when the value changes, so consecutive blocks show as
            // their block numbers in order.
            if (i == 0 || samples[i] != samples[i - 1]) seen.lines.push_back(static_cast<int>(samples[i]));
        }
        // The fixed key means a successful result only shows that the engine step was reached.
        return KeyName("C Major");
    });
    if (result_out) *result_out = result;
    return seen;
}

TEST(DetectOpenedTrackKey, StretchesAroundTheThreePositions) {
    struct Case {
        const char* name;
        std::size_t lines;
        std::uint64_t frames_per_line;
        std::optional<std::uint64_t> total_frames;
        std::vector<std::uint64_t> sought;
        std::vector<int> lines_read;
        std::size_t samples;  // handed to the engine
    };
    // The expectations have each seek land on the first block starting at or after the sought
    // frame, and a stretch keep reading until 400,000 frames or the song's end. In "last block
    // whole", 800,000 falls inside block 5, so reading starts at block 6 (900,000).
    const Case cases[] = {
        // Four blocks of 100,000 bring a stretch to exactly 400,000.
        {"long song",
         60,
         100'000,
         6'000'000,
         {800'000, 2'800'000, 4'800'000},
         {8, 9, 10, 11, 28, 29, 30, 31, 48, 49, 50, 51},
         1'200'000},
        // The block that passes 400,000 is taken whole: 3 x 150,000.
        {"last block whole",
         40,
         150'000,
         6'000'000,
         {800'000, 2'800'000, 4'800'000},
         {6, 7, 8, 19, 20, 21, 32, 33, 34},
         1'350'000},
        // Positions 50,000, 150,000, 250,000: starts 0, 0 and 50,000; the
        // song (three blocks) ends inside every stretch, which seeks again
        // (the fake seeks to block starts).
        {"short song read more than once",
         3,
         100'000,
         300'000,
         {0, 0, 50'000},
         {0, 1, 2, 0, 1, 2, 1, 2},
         300'000 + 300'000 + 200'000},
        // The third stretch runs into the end of the song after three blocks;
        // seeking to block starts, lines 3 and 6 are read twice.
        {"song ends inside a stretch",
         9,
         100'000,
         900'000,
         {0, 250'000, 550'000},
         {0, 1, 2, 3, 4, 5, 6, 7, 8},
         400'000 + 400'000 + 300'000},
        {"no stated length: one stretch from the start", 60, 100'000, std::nullopt, {}, {0, 1, 2, 3}, 400'000},
        {"no stated length, shorter song", 2, 100'000, std::nullopt, {}, {0, 1}, 200'000},
        {"one stated frame: three stretches from frame 0", 2, 100'000, 1, {0, 0, 0}, {0, 1, 0, 1, 0, 1}, 600'000},
    };
    // Each case gets a fresh script, so sought frames and reads are not carried over between
    // cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto script = numbered_song(c.lines, c.frames_per_line);
        // A stated length of 44,100 Hz comes from fake::params, which is why every case expects
        // that rate.
        const Seen seen = run(script, fake::params(c.total_frames));
        EXPECT_EQ(script->sought_frames, c.sought);
        ASSERT_TRUE(seen.called);
        EXPECT_EQ(seen.sample_rate, 44'100u);
        // Runs of equal values merge where one stretch ends on the line the
        // next begins with; compare the lines read in order, merged alike.
        std::vector<int> expected;
        for (int line : c.lines_read) {
            if (expected.empty() || expected.back() != line) expected.push_back(line);
        }
        EXPECT_EQ(seen.lines, expected);
        EXPECT_EQ(seen.sample_count, c.samples);
    }
}

TEST(DetectOpenedTrackKey, ReadDecodeAndSeekErrorsDoNotFailTheCall) {
    auto script = std::make_shared<fake::Script>();
    auto& l = script->lines;
    l.push_back(fake::packet(fake::constant_block(100'000, 0.0f), 800'000));
    l.push_back(fake::packet(fake::constant_block(100'000, 9.0f), 800'000, 7));  // another track
    l.push_back(fake::failing_packet(DecodeError::reset_required(), 800'000));   // any decode error: skipped
    l.push_back(fake::failing_packet(DecodeError::malformed("x"), 800'000));
    l.push_back(fake::packet(fake::constant_block(100'000, 1.0f), 900'000));
    l.push_back(fake::read_failure(DecodeError::limit("y"), 1'000'000));  // ends the first stretch
    l.push_back(fake::packet(fake::constant_block(100'000, 5.0f), 1'100'000));
    l.push_back(fake::packet(fake::constant_block(100'000, 2.0f), 2'800'000));
    l.push_back(fake::packet(fake::constant_block(400'000, 3.0f), 2'900'000));
    l.push_back(fake::packet(fake::constant_block(400'000, 4.0f), 4'800'000));
    std::expected<KeyName, AnalysisError> result;
    const Seen seen = run(script, fake::params(6'000'000), &result);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(seen.lines, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(seen.sample_count, 1'100'000u);
}

TEST(DetectOpenedTrackKey, FailedSeekReadsOnFromWhereTheLastStretchStopped) {
    auto script = numbered_song(20, 100'000);
    // Every seek fails, yet all three are recorded; each stretch reads on from where the last
    // stopped, so blocks 0 to 11 arrive as three runs of 400,000.
    script->seek_error = DecodeError::seek_failed("no index");
    const Seen seen = run(script, fake::params(6'000'000));
    EXPECT_EQ(script->sought_frames.size(), 3u);
    EXPECT_EQ(seen.lines, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST(DetectOpenedTrackKey, NothingDecodableIsUnknownWithoutTheEngine) {
    struct Case {
        const char* name;
        std::vector<fake::Line> lines;
    };
    const Case cases[] = {
        {"empty track", {}},
        {"every packet fails to decode",
         {fake::failing_packet(DecodeError::malformed("a")), fake::failing_packet(DecodeError::unsupported("b"))}},
        {"only another track", {fake::packet(fake::constant_block(1000, 0.5f), 0, 3)}},
        {"blocks of no frames", {fake::packet(fake::constant_block(0, 0.5f))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs both without a stated length and with 5,000,000 frames, so seeking or not
        // makes no difference to the "Unknown" result.
        for (const auto total : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{5'000'000}}) {
            auto script = std::make_shared<fake::Script>();
            script->lines = c.lines;
            std::expected<KeyName, AnalysisError> result;
            const Seen seen = run(script, fake::params(total), &result);
            EXPECT_FALSE(seen.called);
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(*result, "Unknown");
        }
    }
}

TEST(DetectOpenedTrackKey, MissingSampleRateComesBeforeMissingTimeBase) {
    struct Case {
        const char* name;
        bool sample_rate, time_base;
        const char* error;
    };
    const Case cases[] = {
        {"neither", false, false, "Unknown sample rate"},
        {"no sample rate", false, true, "Unknown sample rate"},
        {"no time base", true, false, "Unknown time base"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto script = numbered_song(10, 100'000);
        TrackParams params = fake::params(1'000'000);
        if (!c.sample_rate) params.sample_rate.reset();
        if (!c.time_base) params.time_base.reset();
        std::expected<KeyName, AnalysisError> result;
        const Seen seen = run(script, params, &result);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message(), c.error);
        EXPECT_FALSE(seen.called);
        // No read at all shows both parameters are checked before any packet is read.
        EXPECT_EQ(script->reads, 0u);
    }
}

// A block without channels ends in a thrown AnalysisFault rather than a returned error.
TEST(DetectOpenedTrackKey, BlockWithoutChannelsIsAFault) {
    auto script = std::make_shared<fake::Script>();
    script->lines.push_back(fake::packet(fake::f32_block(0, {})));
    OpenedTrack track = fake::make_track(script, fake::params());
    // Without an engine step the call uses the default overload; the result is cast away since
    // only the throw matters.
    EXPECT_THROW((void)detect_opened_track_key(track), AnalysisFault);
}

// Narrows the synthesizer's doubles into the engine's sample type.
MonoSamples as_floats(const std::vector<double>& samples) { return MonoSamples(samples.begin(), samples.end()); }

TEST(DetectKey, NamesTheEngineKey) {
    struct Case {
        unsigned tonic;  // semitones above A
        bool minor;
        const char* name;
    };
    // Counting semitones up from A: 3 is C, 9 is F#, 1 is A#, 11 is G#.
    const Case cases[] = {{0, false, "A Major"},
                          {3, true, "C Minor"},
                          {9, true, "F# Minor"},
                          {1, false, "A# Major"},
                          {11, true, "G# Minor"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detect_key(as_floats(keyfinder_test::cadence(c.tonic, c.minor, 22050.0)), 22'050), c.name);
    }
    // A second of silence has no key to find, so the engine reports the same text as unknown_key.
    EXPECT_EQ(detect_key(MonoSamples(44'100, 0.0f), 44'100), "Unknown");
    EXPECT_EQ(unknown_key(), "Unknown");
}

// A rate of 0 is refused by the engine; any exception type is accepted here.
TEST(DetectKey, EngineRefusalIsThrown) { EXPECT_ANY_THROW((void)detect_key(MonoSamples(1000, 0.5f), 0)); }

// A 16-bit mono WAV of the samples.
void write_wav(const std::filesystem::path& path, const std::vector<double>& samples, std::uint32_t rate) {
    // Writes the standard 44-byte PCM header and then the samples: the RIFF size is the file size
    // less 8 bytes, that is 36 header bytes after it plus the data.
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    // Two bytes per 16-bit mono sample; the size field is 32 bits.
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    u32(36 + data_bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    // Byte rate is rate times 2 bytes per frame, and the block align that follows is 2.
    u32(rate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(data_bytes);
    for (double x : samples) {
        const double clipped = std::clamp(x, -1.0, 1.0);
        // The value is scaled to 16 bits and rounded, then its two's-complement bits are written
        // as unsigned: 0.5 gives lround(16383.5) = 16384.
        u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(clipped * 32767.0))));
    }
}

TEST(DetectTrackKey, FileOnDisk) {
    const auto dir = std::filesystem::temp_directory_path() / ("key_detection_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // 24 s of E minor: three stretches of a stated length.
    auto music = keyfinder_test::cadence(7, true, 22050.0, 0.0, 6);
    for (double& x : music) x *= 0.3;  // the partials of four notes add up past full scale
    write_wav(dir / "e_minor.wav", music, 22'050);
    const auto found = detect_track_key((dir / "e_minor.wav").string());
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(*found, "E Minor");

    const auto missing = detect_track_key((dir / "missing.wav").string());
    ASSERT_FALSE(missing.has_value());
    // The message is the system's text for a missing file.
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
    std::filesystem::remove_all(dir);
}

}  // namespace
