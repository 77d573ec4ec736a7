// Key detection: the musical key of a song from up to three stretches of it.
//
// detect_track_key (analysis.hpp) opens the track, reads up to three stretches
// of about KEY_SEGMENT_SAMPLES frames around one sixth, one half and five
// sixths of the stated length (one stretch from the start when no length is
// stated), mixes them to mono into one list and hands it to the key-finding
// engine through the bridge. Its only errors are those of open_track, then
// "Unknown sample rate", then "Unknown time base"; read, decode and seek
// errors only end a stretch or skip a packet. A song of which nothing can be
// decoded is "Unknown", without calling the engine. What the engine throws
// (input it refuses, memory) and a block without channels are faults.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>
#include <vector>

#include "analysis.hpp"
#include "track.hpp"

namespace tarnelle {

// The engine's key index to its name: major and minor of each pitch class
// from A upwards, black keys as sharps; 24 (the engine's silence) is "Unknown".
inline constexpr std::array<std::string_view, 25> KEY_NAMES = {
    "A Major",  "A Minor",  "A# Major", "A# Minor", "B Major",  "B Minor",  "C Major", "C Minor", "C# Major",
    "C# Minor", "D Major",  "D Minor",  "D# Major", "D# Minor", "E Major",  "E Minor", "F Major", "F Minor",
    "F# Major", "F# Minor", "G Major",  "G Minor",  "G# Major", "G# Minor", "Unknown"};

// A stretch starts this many frames before its position, so that it lies
// about centred on it.
inline constexpr std::uint64_t KEY_SEGMENT_LEAD_FRAMES = 200'000;
// A stretch reads while it has added at most KEY_SEGMENT_SAMPLES - 1 samples.
inline constexpr std::uint64_t KEY_SEGMENT_SAMPLES = 400'000;

// The three positions for a stated length n > 0: n / 6, n / 2, 5n / 6, in
// 64-bit integer arithmetic (5n wraps for n beyond 2^64 / 5, as unsigned
// arithmetic does; no container states such a length).
[[nodiscard]] constexpr std::array<std::uint64_t, 3> KEY_SEGMENT_POSITIONS(std::uint64_t n) noexcept {
    return {n / 6, n / 2, (5 * n) / 6};
}

// Where the stretches start, in frames: three for a stated length, else {0}.
[[nodiscard]] std::vector<std::uint64_t> key_segment_starts(std::uint64_t total_frames);

[[nodiscard]] KeyName unknown_key();

// The key of non-empty mono samples at sample_rate frames per second.
[[nodiscard]] KeyName detect_key(const MonoSamples& samples, std::uint32_t sample_rate);

// detect_track_key on a track that is already open, with the engine step
// replaceable so that tests can see what reaches it.
using KeyDetector = std::function<KeyName(const MonoSamples&, std::uint32_t)>;
[[nodiscard]] std::expected<KeyName, AnalysisError> detect_opened_track_key(OpenedTrack& track,
                                                                            const KeyDetector& detect = detect_key);

}  // namespace tarnelle
