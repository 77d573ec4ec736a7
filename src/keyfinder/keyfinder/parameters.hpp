// The analyser's parameters. The defaults are the measured choice (see
// keyfinder.cpp for the figures behind them); other values exist so that the
// evaluation harness can measure alternatives.
#pragma once

namespace KeyFinder {

// Key profiles: how often each scale degree sounds in a key. The probe-tone
// set comes from listening tests; the others are counted from real music.
enum class ProfileSet {
    KrumhanslKessler,
    Temperley,
    AardenEssen,
    BellmanBudge,
    AlbrechtShanahan,
};

// Applied to each frame's band magnitudes before they are summed over time.
enum class Compression {
    None,
    SquareRoot,
    Log,
};

struct Parameters {
    double lowest_frequency_hz = 55.0;  // A1: the centre of the lowest band
    unsigned int octaves = 6;
    unsigned int bands_per_semitone = 5;
    double max_bin_spacing_hz = 1.25;   // FFT resolution at the analysis rate
    unsigned int hops_per_frame = 4;    // frame overlap
    ProfileSet profiles = ProfileSet::KrumhanslKessler;
    double harmonic_decay = 0.8;        // weight of partial h is decay^(h-1); 0 turns the guard off
    unsigned int harmonics = 6;
    Compression compression = Compression::Log;
    double log_gain = 100.0;            // Log: log(1 + gain * band / frame's loudest band)
    double silence_rms = 3.2e-5;        // about -90 dBFS, below one 16-bit step
};

}  // namespace KeyFinder
