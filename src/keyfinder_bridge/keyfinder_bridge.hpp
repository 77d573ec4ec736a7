// The bridge to the key-finding engine: two wrappers held by owning pointers
// and one operation per engine call.
//
// Every operation reaches its wrapper through the owner and first checks that
// the owner is not empty; an empty owner is a programming fault, thrown as
// BridgeFault naming the wrapper type. The bridge reports no errors of its
// own; what the engine throws (input it refuses, memory) passes through.
// Counts are unsigned 32-bit; samples are 32-bit floats widened exactly to the
// engine's 64-bit storage. Each wrapper is for one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>

#include "keyfinder/audio_data.hpp"
#include "keyfinder/keyfinder.hpp"

namespace tarnelle {

// The engine's key index for silence; every index at or above it means no key.
inline constexpr std::uint32_t UNKNOWN_KEY_INDEX = 24;

struct AudioDataWrapper {
    KeyFinder::AudioData audio_data;
};

struct KeyFinderWrapper {
    KeyFinder::KeyFinder key_finder;
};

using AudioDataOwner = std::unique_ptr<AudioDataWrapper>;
using KeyFinderOwner = std::unique_ptr<KeyFinderWrapper>;

class BridgeFault : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Value-initialised wrappers (storage zeroed, then the engine object built).
[[nodiscard]] AudioDataOwner new_audio_data();
[[nodiscard]] KeyFinderOwner new_key_finder();

void set_frame_rate(AudioDataOwner& audio_data, std::uint32_t frame_rate_hz);
void set_channels(AudioDataOwner& audio_data, std::uint32_t channels);
[[nodiscard]] std::uint32_t get_sample_count(const AudioDataOwner& audio_data);
void add_to_sample_count(AudioDataOwner& audio_data, std::uint32_t count);
void reset_iterators(AudioDataOwner& audio_data);
void advance_write_iterator(AudioDataOwner& audio_data, std::uint32_t step);
void set_sample_at_write_iterator(AudioDataOwner& audio_data, float sample);

// Appends the samples behind those already held; an empty list calls nothing.
void append_samples(AudioDataOwner& audio_data, std::span<const float> samples);

// The engine's key index, 0 to 23, or UNKNOWN_KEY_INDEX for 24 and above.
[[nodiscard]] std::uint32_t key_of_audio(KeyFinderOwner& key_finder, const AudioDataOwner& audio_data);
[[nodiscard]] constexpr std::uint32_t clamp_key_index(std::uint32_t index) noexcept {
    return index >= UNKNOWN_KEY_INDEX ? UNKNOWN_KEY_INDEX : index;
}

// Delete the wrapper the owner holds, if any.
void drop_audio_data(AudioDataOwner owner) noexcept;
void drop_key_finder(KeyFinderOwner owner) noexcept;

}  // namespace tarnelle
