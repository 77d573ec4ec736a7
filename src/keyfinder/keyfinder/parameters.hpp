// The analyser's parameters. Other values exist so that the evaluation
// harness (tools/keyeval) can measure alternatives; the defaults are what it
// measured best, as plain accuracy / weighted score on its main set and on a
// held-out set of other timbres and tempo (1680 files each):
//   profiles, log compression, best decay each: probe-tone 0.979/0.986 and
//     0.937/0.958; Albrecht-Shanahan 0.931/0.951 and 0.887/0.917; Temperley
//     0.900/0.924 and 0.872/0.901; Bellman-Budge and Aarden lower still.
//   compression (probe-tone, decay 0.8, 6 partials): none 0.902/0.932,
//     square root 0.956/0.970, log 0.979/0.986 (gain 30 to 10000 within 0.01).
//   harmonic decay: 0 gives 146 and 195 keys a fifth too high; 0.6 gives 6
//     and 34; 0.8 gives 0 and 1 (with 9 and 43 a fifth too low); 1.0 overshoots.
//   5 bands a semitone over 6 octaves from A1: 3 or 7 bands, A0 upwards or
//     5 octaves all score lower.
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
    double max_bin_spacing_hz = 1.25;  // FFT resolution at the analysis rate
    unsigned int hops_per_frame = 4;   // frame overlap
    ProfileSet profiles = ProfileSet::KrumhanslKessler;
    double harmonic_decay = 0.8;  // weight of partial h is decay^(h-1); 0 turns the guard off
    unsigned int harmonics = 6;
    Compression compression = Compression::Log;
    double log_gain = 100.0;      // Log: log(1 + gain * band / frame's loudest band)
    double silence_rms = 3.2e-5;  // about -90 dBFS, below one 16-bit step
};

}  // namespace KeyFinder
