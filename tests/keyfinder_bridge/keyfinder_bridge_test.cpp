/*
 * Exercises the bridge functions on owned AudioData and KeyFinder handles: appending float
 * samples, clamping engine key indices to 0..24, letting engine exceptions through, and turning
 * any use of an empty owner into a BridgeFault that names the wrapper type. Owners come from
 * new_audio_data and new_key_finder, are reached through operator->, and are released by the drop
 * functions, which leave a moved-from owner empty.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "keyfinder/exception.hpp"
#include "keyfinder_bridge.hpp"
#include "synth.hpp"

namespace {

using namespace tarnelle;

// Reads each sample up to getSampleCount into a plain vector, so whole contents can be compared at
// once.
std::vector<double> contents(const AudioDataOwner& owner) {
    std::vector<double> out;
    for (unsigned i = 0; i < owner->audio_data.getSampleCount(); ++i) out.push_back(owner->audio_data.getSample(i));
    return out;
}

TEST(AppendSamples, AppendsBehindEarlierSamplesWidenedExactly) {
    auto audio = new_audio_data();
    EXPECT_EQ(get_sample_count(audio), 0u);
    const std::vector<float> first{0.1f, -0.5f, 1.0f};
    const std::vector<float> second{-0.0f, 0.25f};
    // Two separate calls: the second batch must land after the first three samples, not over them.
    append_samples(audio, first);
    append_samples(audio, second);
    // 0.1f is not the double 0.1, so the expected value is the float widened; -0.5, 1.0 and 0.25
    // are exact in both types.
    const std::vector<double> expected{static_cast<double>(0.1f), -0.5, 1.0, -0.0, 0.25};
    EXPECT_EQ(contents(audio), expected);
    // The float's own value, not the nearest double to one tenth.
    EXPECT_EQ(audio->audio_data.getSample(0), 0.100000001490116119384765625);
    EXPECT_NE(audio->audio_data.getSample(0), 0.1);
}

TEST(AppendSamples, EmptyListCallsNothing) {
    auto audio = new_audio_data();
    append_samples(audio, std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f});
    // Park the write iterator mid-way: any call would move it to the end.
    reset_iterators(audio);
    advance_write_iterator(audio, 1);
    append_samples(audio, std::vector<float>{});
    // The write lands at index 1 only if the empty append left the parked iterator untouched; this
    // is why the expected contents are 1, 9, 3, 4.
    set_sample_at_write_iterator(audio, 9.0f);
    EXPECT_EQ(contents(audio), (std::vector<double>{1.0, 9.0, 3.0, 4.0}));
}

TEST(KeyOfAudio, IndicesFromTwentyFourUpMeanUnknown) {
    struct Case {
        std::uint32_t in, out;
    };
    // Indices 0 to 23 pass through unchanged. 24, 25, 1000 and UINT32_MAX all become 24, the
    // single "unknown" value.
    for (const Case c : {Case{0, 0}, Case{23, 23}, Case{24, 24}, Case{25, 24}, Case{1000, 24}, Case{UINT32_MAX, 24}}) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(clamp_key_index(c.in), c.out);
    }
}

TEST(KeyOfAudio, GivesTheEngineKeyOfTheAppendedSamples) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::uint32_t key;
    };
    std::vector<float> d_minor;
    // Tonic 5 is D, five semitones above A, and minor gives index 5 * 2 + 1 = 11. Samples are
    // narrowed to float because the append function takes floats.
    for (double x : keyfinder_test::cadence(5, true, 22050.0)) d_minor.push_back(static_cast<float>(x));
    // One second of zeros at the same rate must come back as 24.
    const Case cases[] = {{"D minor cadence", d_minor, 11}, {"silence", std::vector<float>(22050, 0.0f), 24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto audio = new_audio_data();
        set_frame_rate(audio, 22050);
        set_channels(audio, 1);
        append_samples(audio, c.samples);
        auto finder = new_key_finder();
        EXPECT_EQ(key_of_audio(finder, audio), c.key);
        // Both drop functions take the owner by value, so each handle is moved in and released at
        // that point.
        drop_key_finder(std::move(finder));
        drop_audio_data(std::move(audio));
    }
}

TEST(KeyOfAudio, EngineRefusalPassesThrough) {
    auto audio = new_audio_data();  // no frame rate set
    append_samples(audio, std::vector<float>{0.5f});
    auto finder = new_key_finder();
    // The missing frame rate makes the engine throw; the bridge must pass on KeyFinder::Exception
    // itself, not wrap it in a BridgeFault.
    EXPECT_THROW((void)key_of_audio(finder, audio), KeyFinder::Exception);
}

TEST(Owners, EmptyOwnerIsAFaultNamingTheWrapper) {
    struct Case {
        const char* name;
        std::function<void(AudioDataOwner&, KeyFinderOwner&)> call;
        const char* wrapper;
    };
    // Each case uses at least one owner that is still empty. The two key_of_audio cases fill one
    // owner first, so the fault must name the wrapper of the one left empty.
    const Case cases[] = {
        {"set_frame_rate", [](AudioDataOwner& a, KeyFinderOwner&) { set_frame_rate(a, 44100); }, "AudioDataWrapper"},
        {"set_channels", [](AudioDataOwner& a, KeyFinderOwner&) { set_channels(a, 1); }, "AudioDataWrapper"},
        {"get_sample_count", [](AudioDataOwner& a, KeyFinderOwner&) { (void)get_sample_count(a); }, "AudioDataWrapper"},
        {"add_to_sample_count", [](AudioDataOwner& a, KeyFinderOwner&) { add_to_sample_count(a, 1); },
         "AudioDataWrapper"},
        {"reset_iterators", [](AudioDataOwner& a, KeyFinderOwner&) { reset_iterators(a); }, "AudioDataWrapper"},
        {"advance_write_iterator", [](AudioDataOwner& a, KeyFinderOwner&) { advance_write_iterator(a, 0); },
         "AudioDataWrapper"},
        {"set_sample_at_write_iterator",
         [](AudioDataOwner& a, KeyFinderOwner&) { set_sample_at_write_iterator(a, 0.0f); }, "AudioDataWrapper"},
        {"append_samples", [](AudioDataOwner& a, KeyFinderOwner&) { append_samples(a, std::vector<float>{1.0f}); },
         "AudioDataWrapper"},
        {"key_of_audio without key finder",
         [](AudioDataOwner& a, KeyFinderOwner& k) {
             // Audio is filled and the finder is left empty, so the fault must name the
             // KeyFinderWrapper.
             a = new_audio_data();
             (void)key_of_audio(k, a);
         },
         "KeyFinderWrapper"},
        {"key_of_audio without audio data",
         [](AudioDataOwner& a, KeyFinderOwner& k) {
             k = new_key_finder();
             (void)key_of_audio(k, a);
         },
         "AudioDataWrapper"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Default-constructed owners hold nothing, which is the state every case relies on.
        AudioDataOwner audio;
        KeyFinderOwner finder;
        try {
            c.call(audio, finder);
            // Reached only when the call returned without a BridgeFault, which makes that case
            // fail.
            ADD_FAILURE() << "no fault";
        } catch (const BridgeFault& fault) {
            // Only a substring is checked, so the fault text may carry more detail around the
            // wrapper name.
            EXPECT_NE(std::string(fault.what()).find(c.wrapper), std::string::npos) << fault.what();
        }
    }
}

TEST(Owners, ReleasingAnEmptyOwnerDoesNothing) {
    // Dropping owners that were never filled must be a no-op, not a fault.
    EXPECT_NO_THROW(drop_audio_data(AudioDataOwner{}));
    EXPECT_NO_THROW(drop_key_finder(KeyFinderOwner{}));
    auto audio = new_audio_data();
    drop_audio_data(std::move(audio));
    EXPECT_FALSE(audio);  // NOLINT(bugprone-use-after-move): the owner is left empty
}

}  // namespace
