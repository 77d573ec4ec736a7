// KeyFinder: the musical key of the audio in an AudioData.
//
// keyOfAudio mixes the container's interleaved channels to mono, low-passes
// and decimates it to an analysis rate of at least 2.5 times the highest
// chroma band, takes Hann-windowed FFT frames (resolution at most
// max_bin_spacing_hz, hop a quarter frame), maps each frame onto narrow
// log-frequency bands over several octaves, estimates the recording's tuning
// from where the energy sits within the semitone, folds the bands to 12 pitch
// classes around the tuned notes and correlates that profile with the
// harmonic-aware key templates (key_profiles.hpp). Returns a key_t: 0 to 23 in
// the order of constants.hpp, SILENCE for input that is silent or has no
// tonal energy (also for an empty container).
//
// Throws Exception for input it refuses (no frame rate, a sample count that is
// not a whole number of frames) and std::bad_alloc when memory runs out. The
// three factories cache filters, kernels and windows across calls of one
// object; an object is for one thread at a time. Allocates the mono signal
// (4 bytes a frame) and one FFT frame's buffers per call.
#pragma once

#include "keyfinder/audio_data.hpp"
#include "keyfinder/chroma_transform.hpp"
#include "keyfinder/constants.hpp"
#include "keyfinder/key_profiles.hpp"
#include "keyfinder/lowpass_filter.hpp"
#include "keyfinder/parameters.hpp"
#include "keyfinder/temporal_window.hpp"

namespace KeyFinder {

// What one analysis found, for the evaluation harness and the tests.
struct KeyAnalysis {
    key_t key = SILENCE;
    PitchClassProfile chroma{};  // index 0 = A, tuning corrected
    double tuning_cents = 0.0;   // the recording's offset from A = 440 Hz, -50 to +50
};

class KeyFinder {
public:
    KeyFinder();
    explicit KeyFinder(const Parameters& parameters);

    [[nodiscard]] key_t keyOfAudio(const AudioData& audio);
    [[nodiscard]] KeyAnalysis analyseAudio(const AudioData& audio);

private:
    Parameters parameters_;
    KeyTemplates templates_;
    LowPassFilterFactory lpfFactory_;
    ChromaTransformFactory ctFactory_;
    TemporalWindowFactory twFactory_;
};

}  // namespace KeyFinder
