/*
 * Forwards each bridge operation to the wrapped engine object after held() has resolved the owner,
 * throwing BridgeFault when the owner is empty. append_samples is built from the primitive calls
 * (grow the count, reposition the write iterator, write and step) rather than from one engine
 * call, and key_of_audio passes the engine's enum through clamp_key_index.
 */
#include "keyfinder_bridge.hpp"

namespace tarnelle {

namespace {

// Const and non-const overloads let read-only calls such as get_sample_count share the same
// empty-owner check as the writing calls.
KeyFinder::AudioData& held(AudioDataOwner& owner) {
    if (!owner) throw BridgeFault("empty owner of AudioDataWrapper");
    return owner->audio_data;
}

const KeyFinder::AudioData& held(const AudioDataOwner& owner) {
    if (!owner) throw BridgeFault("empty owner of AudioDataWrapper");
    return owner->audio_data;
}

KeyFinder::KeyFinder& held(KeyFinderOwner& owner) {
    if (!owner) throw BridgeFault("empty owner of KeyFinderWrapper");
    return owner->key_finder;
}

}  // namespace

// make_unique<T>() value-initialises: T has no user-provided constructor, so
// its storage is zeroed before the engine object's constructor runs.
AudioDataOwner new_audio_data() { return std::make_unique<AudioDataWrapper>(); }
KeyFinderOwner new_key_finder() { return std::make_unique<KeyFinderWrapper>(); }

void set_frame_rate(AudioDataOwner& audio_data, std::uint32_t frame_rate_hz) {
    held(audio_data).setFrameRate(frame_rate_hz);
}

void set_channels(AudioDataOwner& audio_data, std::uint32_t channels) { held(audio_data).setChannels(channels); }

std::uint32_t get_sample_count(const AudioDataOwner& audio_data) { return held(audio_data).getSampleCount(); }

void add_to_sample_count(AudioDataOwner& audio_data, std::uint32_t count) { held(audio_data).addToSampleCount(count); }

void reset_iterators(AudioDataOwner& audio_data) { held(audio_data).resetIterators(); }

void advance_write_iterator(AudioDataOwner& audio_data, std::uint32_t step) {
    held(audio_data).advanceWriteIterator(step);
}

void set_sample_at_write_iterator(AudioDataOwner& audio_data, float sample) {
    held(audio_data).setSampleAtWriteIterator(static_cast<double>(sample));
}

void append_samples(AudioDataOwner& audio_data, std::span<const float> samples) {
    if (samples.empty()) return;
    // The engine's counts are 32-bit, so a longer span is refused before the container is touched.
    if (samples.size() > UINT32_MAX) throw BridgeFault("more samples than a 32-bit count");
    const std::uint32_t old = get_sample_count(audio_data);
    add_to_sample_count(audio_data, static_cast<std::uint32_t>(samples.size()));
    // Advancing by the old count from the reset position skips the samples already held; with 100
    // held and 50 appended, the first write lands 100 steps past the reset position, and the loop
    // fills steps 100 to 149.
    reset_iterators(audio_data);
    advance_write_iterator(audio_data, old);
    for (float x : samples) {
        set_sample_at_write_iterator(audio_data, x);
        advance_write_iterator(audio_data, 1);
    }
}

std::uint32_t key_of_audio(KeyFinderOwner& key_finder, const AudioDataOwner& audio_data) {
    KeyFinder::KeyFinder& finder = held(key_finder);
    const KeyFinder::AudioData& audio = held(audio_data);
    // The key enum is cast to its unsigned index, and clamp_key_index folds SILENCE and anything
    // above it into UNKNOWN_KEY_INDEX.
    return clamp_key_index(static_cast<std::uint32_t>(finder.keyOfAudio(audio)));
}

// The owner is taken by value, so the wrapper is deleted no later than this call's end; reset
// makes that explicit.
void drop_audio_data(AudioDataOwner owner) noexcept { owner.reset(); }
void drop_key_finder(KeyFinderOwner owner) noexcept { owner.reset(); }

}  // namespace tarnelle
