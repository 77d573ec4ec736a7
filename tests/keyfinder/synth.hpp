// Synthetic music with a known key: cadences of chords made of harmonic tones,
// and the engine's container filled with them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

#include "keyfinder/audio_data.hpp"

namespace keyfinder_test {

// The samples (interleaved when channels > 1) in an AudioData.
inline KeyFinder::AudioData audio_of(const std::vector<double>& samples, unsigned rate, unsigned channels = 1) {
    KeyFinder::AudioData audio;
    audio.setFrameRate(rate);
    audio.setChannels(channels);
    audio.addToSampleCount(static_cast<unsigned>(samples.size()));
    audio.resetIterators();
    for (double x : samples) {
        audio.setSampleAtWriteIterator(x);
        audio.advanceWriteIterator(1);
    }
    return audio;
}

// A tone with eight partials falling as 1/h, like a bowed or reed instrument,
// so that the third partial (a fifth above) is strong, as in real recordings.
inline void add_tone(std::vector<double>& out, double rate_hz, std::size_t start, std::size_t length,
                     double frequency_hz, double amplitude) {
    for (int h = 1; h <= 8; ++h) {
        const double f = frequency_hz * h;
        if (f >= rate_hz / 2.0) break;
        // sin(w i) by the recurrence s[i] = 2 cos(w) s[i-1] - s[i-2]: exact
        // enough for seconds of tone and far cheaper than a sin per sample.
        const double w = 2.0 * std::numbers::pi * f / rate_hz;
        const double c = 2.0 * std::cos(w);
        double previous = -std::sin(w);
        double current = 0.0;
        for (std::size_t i = 0; i < length && start + i < out.size(); ++i) {
            // Short fades so that chord changes do not click.
            const double edge = std::min({1.0, i / 200.0, (length - i) / 200.0});
            out[start + i] += amplitude / h * edge * current;
            const double next = c * current - previous;
            previous = current;
            current = next;
        }
    }
}

// A cadence I-IV-V-I (major) or i-iv-V-i (minor, with the raised leading
// tone), each chord one second: the bass note plus a triad an octave up.
// tonic is in semitones above A; cents detunes the whole recording.
inline std::vector<double> cadence(unsigned tonic, bool minor, double rate_hz, double cents = 0.0, int repeats = 2) {
    const std::size_t chord_frames = static_cast<std::size_t>(rate_hz);
    std::vector<double> out(chord_frames * 4 * static_cast<std::size_t>(repeats), 0.0);
    const int third = minor ? 3 : 4;
    // Root offsets and the chord's third and fifth above the root.
    struct Chord {
        int root, third, fifth;
    };
    const Chord chords[4] = {{0, third, 7}, {5, minor ? 3 : 4, 7}, {7, 4, 7}, {0, third, 7}};
    const double base_hz = 110.0 * std::exp2(cents / 1200.0);  // A2
    auto note_hz = [&](int semitones) { return base_hz * std::exp2(semitones / 12.0); };
    for (int r = 0; r < repeats; ++r) {
        for (int c = 0; c < 4; ++c) {
            const std::size_t start = chord_frames * static_cast<std::size_t>(r * 4 + c);
            const int root = static_cast<int>(tonic % 12) + chords[c].root;
            add_tone(out, rate_hz, start, chord_frames, note_hz(root % 12), 0.3);
            for (int interval : {0, chords[c].third, chords[c].fifth}) {
                add_tone(out, rate_hz, start, chord_frames, note_hz(root % 12 + 12 + interval), 0.2);
            }
        }
    }
    return out;
}

}  // namespace keyfinder_test
