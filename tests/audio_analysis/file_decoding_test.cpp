// open_track, decode_to_mono and compute_waveform on real files made by
// fixtures/make_fixtures.sh: a 2 s, 44.1 kHz sine of amplitude 0.5 in
// every listed container and codec, and the files that must be refused.
#include "analysis.hpp"
#include "track.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace tarnelle {
namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) { return std::string(TARNELLE_AUDIO_FIXTURES) + "/" + name; }

float largest_magnitude(const MonoSamples& samples) {
    float peak = 0.0f;
    for (const float x : samples) {
        peak = std::max(peak, std::fabs(x));
    }
    return peak;
}

constexpr std::uint64_t TONE_FRAMES = 88'200;

struct FormatCase {
    const char* file;
    bool states_length;
    // Tolerance of the peak: integer PCM only rounds, lossy codecs ring.
    float tolerance;
    // Each frame decodes on its own, so the first block after any seek is true audio.
    bool independent_packets;
};

const std::vector<FormatCase> FORMATS = {
    {"tone.wav", true, 1e-3f, true},       {"pcm_u8.wav", true, 1e-2f, true},   {"pcm_s24.wav", true, 1e-4f, true},
    {"pcm_f32.wav", true, 1e-6f, true},    {"pcm_f64.wav", true, 1e-6f, true},  {"mono.wav", true, 1e-3f, true},
    {"adpcm_ima.wav", true, 1e-2f, true},  {"adpcm_ms.wav", true, 1e-2f, true}, {"pcm.aiff", true, 1e-3f, true},
    {"pcm.caf", true, 1e-3f, true},        {"alac.caf", true, 1e-3f, true},     {"flac.flac", true, 1e-3f, true},
    {"flac.ogg", true, 1e-3f, true},       {"flac.mkv", true, 1e-3f, true},     {"alac.m4a", true, 1e-3f, true},
    {"vorbis.ogg", true, 0.05f, false},    {"vorbis.webm", true, 0.05f, false}, {"aac.m4a", true, 0.05f, false},
    {"mp3_cbr.mp3", true, 0.05f, false},   {"mp3_vbr.mp3", true, 0.05f, false}, {"aac.aac", false, 0.05f, false},
    {"mp3_bare.mp3", false, 0.05f, false}, {"mp2.mp2", false, 0.05f, false},    {"mp1.mp1", false, 1e-3f, false},
};

TEST(FileDecoding, EveryListedFormatDecodesToTheTone) {
    for (const auto& c : FORMATS) {
        SCOPED_TRACE(c.file);
        const std::string path = fixture(c.file);
        auto track = open_track(path);
        ASSERT_TRUE(track) << track.error().message();
        EXPECT_EQ(track->params.sample_rate, 44'100u);
        ASSERT_TRUE(track->params.time_base);
        EXPECT_EQ(*track->params.time_base, (TimeBase{1, 44'100}));
        EXPECT_EQ(track->params.total_frames.has_value(), c.states_length);
        if (c.states_length) {
            // Encoder delay and padding are part of the stated length.
            EXPECT_GE(*track->params.total_frames, TONE_FRAMES);
            EXPECT_LE(*track->params.total_frames, TONE_FRAMES + 4096);
        }

        const auto mono = decode_to_mono(path);
        ASSERT_TRUE(mono) << mono.error().message();
        EXPECT_EQ(mono->sample_rate, 44'100u);
        // Gapless playback is off: whatever encoders add comes out as audio.
        EXPECT_GE(mono->samples.size(), TONE_FRAMES - 256);
        EXPECT_LE(mono->samples.size(), TONE_FRAMES + 4096);
        EXPECT_NEAR(largest_magnitude(mono->samples), 0.5f, c.tolerance);
    }
}

// MPEG-2 Layer III: one granule a frame, and data reaching back over two or
// three frames. After every seek the peaks still follow the file's own decode.
TEST(FileDecoding, LowRateMp3WaveformFollowsItsOwnDecode) {
    for (const char* file : {"mp3_lsf_mono.mp3", "mp3_lsf_vbr.mp3"}) {
        SCOPED_TRACE(file);
        const auto mono = decode_to_mono(fixture(file));
        ASSERT_TRUE(mono) << mono.error().message();
        const float loudest = largest_magnitude(mono->samples);
        const auto peaks = compute_waveform(fixture(file), 50);
        ASSERT_TRUE(peaks) << peaks.error().message();
        for (std::size_t i = 1; i < peaks->size(); ++i) {
            EXPECT_NEAR((*peaks)[i], loudest, 0.05f) << "part " << i;
        }
    }
}

TEST(FileDecoding, TheWaveformHasExactlyBinsValuesAndFollowsTheTone) {
    for (const auto& c : FORMATS) {
        for (const std::uint64_t bins : {1u, 50u, 2000u}) {
            SCOPED_TRACE(std::string(c.file) + " bins " + std::to_string(bins));
            const auto peaks = compute_waveform(fixture(c.file), bins);
            ASSERT_TRUE(peaks) << peaks.error().message();
            ASSERT_EQ(peaks->size(), bins);
            if (c.independent_packets) {
                for (std::size_t i = 0; i < peaks->size(); ++i) {
                    // Every block holds at least two periods: its peak is the tone's.
                    EXPECT_NEAR((*peaks)[i], 0.5f, std::max(c.tolerance, 2e-3f)) << "part " << i;
                }
            } else if (c.states_length) {
                // After each seek the decoder gives true audio of the target, not
                // state left from elsewhere (which shows as near silence or as
                // peaks far above the tone). Part 0 holds the encoder's delay.
                for (std::size_t i = 1; i < peaks->size(); ++i) {
                    EXPECT_NEAR((*peaks)[i], 0.5f, c.tolerance) << "part " << i;
                }
            } else if (!c.states_length && bins <= 50) {
                // Parts of the whole decode; the first and last hold encoder delay and padding.
                for (std::size_t i = 1; i + 1 < peaks->size(); ++i) {
                    EXPECT_NEAR((*peaks)[i], 0.5f, c.tolerance) << "part " << i;
                }
            }
        }
    }
}

TEST(FileDecoding, EachChannelLayoutMixesToTheMono) {
    // The default track is the one marked default: the loud second track.
    const auto two = decode_to_mono(fixture("two_tracks.mkv"));
    ASSERT_TRUE(two) << two.error().message();
    EXPECT_NEAR(largest_magnitude(two->samples), 0.75f, 1e-3f);
    auto track = open_track(fixture("two_tracks.mkv"));
    ASSERT_TRUE(track);
    EXPECT_EQ(track->params.track_id, 1u);
    const auto peaks = compute_waveform(fixture("two_tracks.mkv"), 20);
    ASSERT_TRUE(peaks);
    for (const float peak : *peaks) {
        EXPECT_NEAR(peak, 0.75f, 1e-3f);
    }
}

TEST(FileDecoding, ContentDecidesNotTheName) {
    const auto named = decode_to_mono(fixture("wav_named.mp3"));
    const auto plain = decode_to_mono(fixture("tone.wav"));
    ASSERT_TRUE(named) << named.error().message();
    ASSERT_TRUE(plain);
    EXPECT_EQ(named->samples, plain->samples);
}

TEST(FileDecoding, ATruncatedFileGivesWhatWasRead) {
    // The header states 4 s, half of the bytes are there.
    const auto mono = decode_to_mono(fixture("truncated.wav"));
    ASSERT_TRUE(mono) << mono.error().message();
    const auto size = fs::file_size(fixture("truncated.wav"));
    // Every whole frame after the 78-byte header, the partial last one dropped.
    EXPECT_EQ(mono->samples.size(), (size - 78) / 4);
    const auto peaks = compute_waveform(fixture("truncated.wav"), 100);
    ASSERT_TRUE(peaks) << peaks.error().message();
    ASSERT_EQ(peaks->size(), 100u);
    for (const float peak : *peaks) {
        EXPECT_NEAR(peak, 0.5f, 1e-3f);
    }
}

class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tarnelle-audio-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

using FileRefusals = ScratchDir;

TEST_F(FileRefusals, BadInputGivesItsErrorText) {
    const std::string probe = "unsupported feature: core (probe): no suitable format reader found";
    const std::string codec = "unsupported feature: core (codec):unsupported codec";
    ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string path;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"missing file", (dir_ / "missing.wav").string(), "No such file or directory (os error 2)"},
        {"missing folder on the way", (dir_ / "nope" / "song.wav").string(), "No such file or directory (os error 2)"},
        {"empty path", "", "No such file or directory (os error 2)"},
        {"a folder", dir_.string(), "Is a directory (os error 21)"},
        {"a pipe", (dir_ / "pipe").string(), "Invalid argument (os error 22)"},
        {"a device", "/dev/zero", "Invalid argument (os error 22)"},
        {"a NUL byte after a real file's name", fixture("tone.wav") + std::string("\0.txt", 5),
         "Invalid argument (os error 22)"},
        {"an empty file", fixture("empty.bin"), probe},
        {"a text file", fixture("text.txt"), probe},
        {"an image", fixture("image.png"), probe},
        {"a subtitle file", fixture("subtitles.srt"), probe},
        {"an unlisted codec in Ogg", fixture("opus.ogg"), codec},
        {"an unlisted codec in Matroska", fixture("ac3.mka"), codec},
        {"an unlisted codec in a WAV labelled PCM", fixture("ac3_as_pcm.wav"), codec},
        {"no audio track", fixture("video_only.mkv"), "No default track"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto opened = open_track(c.path);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().message(), c.message);
        const auto mono = decode_to_mono(c.path);
        ASSERT_FALSE(mono);
        EXPECT_EQ(mono.error().message(), c.message);
        // The file's own error comes before the fault of a zero bins.
        for (const std::uint64_t bins : {std::uint64_t{0}, std::uint64_t{2000}}) {
            const auto peaks = compute_waveform(c.path, bins);
            ASSERT_FALSE(peaks);
            EXPECT_EQ(peaks.error().message(), c.message);
        }
    }
}

TEST_F(FileRefusals, AnUnreadableFileGivesTheSystemText) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads every file";
    }
    const fs::path copy = dir_ / "locked.wav";
    fs::copy_file(fixture("tone.wav"), copy);
    fs::permissions(copy, fs::perms::none);
    const auto peaks = compute_waveform(copy.string(), 10);
    ASSERT_FALSE(peaks);
    EXPECT_EQ(peaks.error().message(), "Permission denied (os error 13)");
}

TEST(FileDecoding, InvariantFaultsComeAfterTheFileOpens) {
    EXPECT_THROW(static_cast<void>(compute_waveform(fixture("tone.wav"), 0)), AnalysisFault);
    EXPECT_THROW(static_cast<void>(compute_waveform(fixture("aac.aac"), 0)), AnalysisFault);
    // An unstated length that decodes to fewer samples than bins.
    EXPECT_THROW(static_cast<void>(compute_waveform(fixture("aac.aac"), 1'000'000)), AnalysisFault);
    EXPECT_THROW(static_cast<void>(compute_waveform(fixture("tone.wav"), (std::uint64_t{1} << 24) + 1)), AnalysisFault);
    EXPECT_THROW(static_cast<void>(compute_waveform(fixture("tone.wav"), UINT64_MAX)), AnalysisFault);
}

using ChangingFiles = ScratchDir;

TEST_F(ChangingFiles, HeldOpenShrinkingOrGrowingFilesAreReadAsTheyAre) {
    const fs::path song = dir_ / "song.wav";
    fs::copy_file(fixture("long.wav"), song);
    const auto full = fs::file_size(song);
    // Another opener holding the file for writing does not stop us.
    const int other = ::open(song.c_str(), O_RDWR);
    ASSERT_GE(other, 0);

    auto track = open_track(song.string());
    ASSERT_TRUE(track) << track.error().message();
    ASSERT_EQ(::ftruncate(other, static_cast<off_t>(full / 2)), 0);
    const auto shrunk = decode_track_to_mono(*track);
    ASSERT_TRUE(shrunk) << shrunk.error().message();
    EXPECT_LT(shrunk->samples.size(), 176'400u);
    EXPECT_GT(shrunk->samples.size(), 80'000u);

    ASSERT_EQ(::ftruncate(other, static_cast<off_t>(full)), 0);
    std::ofstream(song, std::ios::app | std::ios::binary) << std::string(100'000, '\0');
    auto again = open_track(song.string());
    ASSERT_TRUE(again) << again.error().message();
    const auto grown = decode_track_to_mono(*again);
    ASSERT_TRUE(grown) << grown.error().message();
    // The header's data size bounds what is read, however the file grew.
    EXPECT_EQ(grown->samples.size(), 176'400u);
    ::close(other);
}

}  // namespace
}  // namespace tarnelle
