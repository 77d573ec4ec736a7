/*
 * Checks the key estimator end to end on synthetic cadences: all 24 keys, inputs with no usable
 * tonal energy, detuned recordings, several frame rates and channel layouts, and malformed audio
 * that must be refused. A key is an index where index / 2 counts semitones above A and an odd
 * index means minor. key_label turns indices into names, so a failure reads "C minor" rather than
 * 7.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keyfinder/exception.hpp"
#include "keyfinder/keyfinder.hpp"
#include "synth.hpp"

namespace {

using keyfinder_test::audio_of;
using keyfinder_test::cadence;

// Twelve names in semitone steps from A, the same origin that cadence uses for its tonic.
const char* const NAMES[] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};

// Index 7 gives NAMES[3] = "C" and odd means minor, so "C minor"; 6 gives "C major". Any index at
// or above KeyFinder::SILENCE is reported as "silence" and never indexes NAMES.
std::string key_label(unsigned key) {
    if (key >= KeyFinder::SILENCE) return "silence";
    return std::string(NAMES[key / 2]) + (key % 2 ? " minor" : " major");
}

class EveryKey : public testing::TestWithParam<unsigned> {};

TEST_P(EveryKey, CadenceGivesItsKey) {
    const unsigned key = GetParam();
    KeyFinder::KeyFinder finder;
    // The tonic is key / 2 and the parity picks minor; with two repeats of four one-second chords
    // this is eight seconds of mono audio at 44100 Hz.
    const auto audio = audio_of(cadence(key / 2, key % 2 == 1, 44100.0), 44100);
    EXPECT_EQ(key_label(finder.keyOfAudio(audio)), key_label(key));
}

// Range(0u, 24u) covers 0 to 23, every key once. The generator makes each label a valid test name,
// since gtest names allow only letters, digits and underscores: index 3 becomes "A# minor" and
// then "As_minor".
INSTANTIATE_TEST_SUITE_P(Keys, EveryKey, testing::Range(0u, 24u),
                         [](const testing::TestParamInfo<unsigned>& param_info) {
                             std::string name = key_label(param_info.param);
                             for (char& c : name) {
                                 if (c == '#') c = 's';
                                 if (c == ' ') c = '_';
                             }
                             return name;
                         });

// Each input must give "silence" rather than an arbitrary key: no samples, exact zeros, a real
// cadence scaled far down, and a constant offset with no pitch content.
TEST(KeyFinder, SilenceAndEnergylessInputGiveSilence) {
    struct Case {
        const char* name;
        std::vector<double> samples;
    };
    // Tonic 3 is C, three semitones above A; the cadence is real music, so only its tiny level
    // should make it silent.
    std::vector<double> faint = cadence(3, false, 44100.0);
    for (double& x : faint) x *= 1e-5;  // about -110 dBFS
    const Case cases[] = {
        {"no samples", {}},
        {"digital silence", std::vector<double>(44100 * 3, 0.0)},
        {"far below one 16-bit step", faint},
        {"constant offset", std::vector<double>(44100 * 3, 0.25)},
    };
    // One finder serves every case, so the result of one case must not carry over into the next.
    KeyFinder::KeyFinder finder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(key_label(finder.keyOfAudio(audio_of(c.samples, 44100))), "silence");
    }
}

// Recordings are rarely at A = 440 Hz; up to 40 cents off must not move the key,
// and the estimate must land near the true offset (5 cents: a fifth of a band).
TEST(KeyFinder, TuningOffsetIsEstimatedAndCorrected) {
    struct Case {
        unsigned key;
        double cents;
    };
    // Index 6 is C major, 15 is E minor, 21 is G minor, 10 is D major and 3 is A# minor; 48 cents
    // lies close to the half-semitone point, where a tone is nearly as near the next semitone as
    // its own.
    const Case cases[] = {{6, 40.0}, {6, -40.0}, {15, 25.0}, {21, -30.0}, {10, 48.0}, {3, -12.0}};
    KeyFinder::KeyFinder finder;
    for (const Case& c : cases) {
        SCOPED_TRACE(key_label(c.key) + " at " + std::to_string(c.cents) + " cents");
        // cadence scales its 110 Hz base by 2^(cents / 1200): at 40 cents that is about 1.0234, so
        // A2 sounds near 112.6 Hz.
        const auto audio = audio_of(cadence(c.key / 2, c.key % 2 == 1, 44100.0, c.cents), 44100);
        const auto analysis = finder.analyseAudio(audio);
        EXPECT_EQ(key_label(analysis.key), key_label(c.key));
        EXPECT_NEAR(analysis.tuning_cents, c.cents, 5.0);
    }
}

// Each rate takes another decimation factor, filter, frame size and kernel set.
TEST(KeyFinder, FrameRateAndChannelLayoutDoNotMoveTheKey) {
    struct Case {
        unsigned rate;
        unsigned channels;
        unsigned key;
    };
    // The 8000 Hz case has a 4000 Hz Nyquist limit, so add_tone drops the partials that reach it;
    // the six-channel case carries the music on one channel out of six.
    const Case cases[] = {{8000, 1, 7},   {11025, 1, 20}, {22050, 2, 13}, {44100, 2, 4},
                          {48000, 1, 17}, {96000, 2, 22}, {44100, 6, 1}};
    KeyFinder::KeyFinder finder;  // one analyser reused across all, as its caches are
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
        const auto mono = cadence(c.key / 2, c.key % 2 == 1, c.rate);
        // The music on the first channel only, silence on the others.
        std::vector<double> interleaved(mono.size() * c.channels, 0.0);
        // Frame i begins at sample i * channels, so only the first channel of each frame gets the
        // music.
        for (std::size_t i = 0; i < mono.size(); ++i) interleaved[i * c.channels] = mono[i];
        EXPECT_EQ(key_label(finder.keyOfAudio(audio_of(interleaved, c.rate, c.channels))), key_label(c.key));
    }
}

TEST(KeyFinder, RefusesAudioWithoutRateOrWholeFrames) {
    KeyFinder::KeyFinder finder;
    // The sample count is 10 but no frame rate is ever set, so the finder must refuse this audio.
    KeyFinder::AudioData no_rate;
    no_rate.addToSampleCount(10);
    EXPECT_THROW((void)finder.keyOfAudio(no_rate), KeyFinder::Exception);

    // Eleven samples over two channels make 5.5 frames, which is not a whole number of frames.
    auto partial = audio_of(std::vector<double>(11, 0.1), 44100, 2);
    EXPECT_THROW((void)finder.keyOfAudio(partial), KeyFinder::Exception);
}

}  // namespace
