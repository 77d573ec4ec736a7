/*
 * Turns one of five built-in major/minor profile pairs into 24 key templates, then scores a chroma
 * profile against each by Pearson correlation. The constructor folds each note's harmonic partials
 * into a spread vector and circularly convolves every rotated profile with it, storing the results
 * in key_t order. bestKey first screens out flat or energy-less input as SILENCE, then takes the
 * highest-scoring template.
 */
#include "keyfinder/key_profiles.hpp"

#include <cmath>

namespace KeyFinder {

namespace {

struct KeyProfile {
    PitchClassProfile major;  // index 0 = tonic
    PitchClassProfile minor;
};

// Published profiles, tonic first, in semitones above the tonic.
// Krumhansl and Kessler (1982): probe-tone ratings.
constexpr KeyProfile KRUMHANSL_KESSLER{{6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88},
                                       {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17}};
// Temperley (2007): share of segments containing each degree, Kostka-Payne corpus.
constexpr KeyProfile TEMPERLEY{{0.748, 0.060, 0.488, 0.082, 0.670, 0.460, 0.096, 0.715, 0.104, 0.366, 0.057, 0.400},
                               {0.712, 0.084, 0.474, 0.618, 0.049, 0.460, 0.105, 0.747, 0.404, 0.067, 0.133, 0.330}};
// Aarden (2003): note durations in the Essen folk song collection.
constexpr KeyProfile AARDEN_ESSEN{
    {17.7661, 0.145624, 14.9265, 0.160186, 19.8049, 11.3587, 0.291248, 22.062, 0.145624, 8.15494, 0.232998, 4.95122},
    {18.2648, 0.737619, 14.0499, 16.8599, 0.702494, 14.4362, 0.702494, 18.6161, 4.56621, 1.93186, 7.37619, 1.75623}};
// Bellman (2005), after Budge (1943): chord counts in common-practice music.
constexpr KeyProfile BELLMAN_BUDGE{{16.80, 0.86, 12.95, 1.41, 13.49, 11.93, 1.25, 20.28, 1.80, 8.04, 0.62, 10.57},
                                   {18.16, 0.69, 12.99, 13.34, 1.07, 11.15, 1.38, 21.07, 7.49, 1.53, 0.92, 10.21}};
// Albrecht and Shanahan (2013): note durations in a corpus of piano music.
constexpr KeyProfile ALBRECHT_SHANAHAN{
    {0.238, 0.006, 0.111, 0.006, 0.137, 0.094, 0.016, 0.214, 0.009, 0.080, 0.008, 0.081},
    {0.220, 0.006, 0.104, 0.123, 0.019, 0.103, 0.012, 0.214, 0.062, 0.022, 0.061, 0.052}};

// Pearson correlation is unchanged by scaling or offsetting either argument, so the profile sets'
// very different units do not affect which key wins.
double correlation(const PitchClassProfile& a, const PitchClassProfile& b) noexcept {
    double mean_a = 0.0;
    double mean_b = 0.0;
    for (unsigned int i = 0; i < SEMITONES; ++i) {
        mean_a += a[i];
        mean_b += b[i];
    }
    mean_a /= SEMITONES;
    mean_b /= SEMITONES;
    double cross = 0.0;
    double var_a = 0.0;
    double var_b = 0.0;
    for (unsigned int i = 0; i < SEMITONES; ++i) {
        cross += (a[i] - mean_a) * (b[i] - mean_b);
        var_a += (a[i] - mean_a) * (a[i] - mean_a);
        var_b += (b[i] - mean_b) * (b[i] - mean_b);
    }
    // A constant vector has no direction to correlate with, so 0 is returned instead of dividing
    // by zero. The negated tests also turn NaN variance into 0.
    if (!(var_a > 0.0) || !(var_b > 0.0)) return 0.0;
    return cross / std::sqrt(var_a * var_b);
}

const KeyProfile& keyProfile(ProfileSet set) noexcept {
    switch (set) {
    case ProfileSet::KrumhanslKessler: return KRUMHANSL_KESSLER;
    case ProfileSet::Temperley: return TEMPERLEY;
    case ProfileSet::AardenEssen: return AARDEN_ESSEN;
    case ProfileSet::BellmanBudge: return BELLMAN_BUDGE;
    case ProfileSet::AlbrechtShanahan: return ALBRECHT_SHANAHAN;
    }
    // Reached only for a ProfileSet value outside the listed enumerators.
    return TEMPERLEY;
}

}  // namespace

KeyTemplates::KeyTemplates(ProfileSet set, double harmonic_decay, unsigned int harmonics) {
    const KeyProfile& profile = keyProfile(set);
    // What one note of pitch class 0 puts into each pitch class, partials included.
    PitchClassProfile spread{};
    spread[0] = 1.0;
    double weight = 1.0;
    // Worked example with s = 0.6 and harmonics = 5. For h = 2, 12*log2(2) = 12 and 12 % 12 = 0,
    // so spread[0] becomes 1.6. For h = 3, 19.02 rounds to 19, giving class 7 weight 0.36. For h =
    // 4, spread[0] gains 0.216. For h = 5, 27.86 rounds to 28, giving class 4 weight 0.1296. A
    // decay of zero or less, or fewer than 2 harmonics, leaves spread as just 1 at 0.
    for (unsigned int h = 2; h <= harmonics && harmonic_decay > 0.0; ++h) {
        weight *= harmonic_decay;
        const auto offset = static_cast<long>(std::lround(12.0 * std::log2(static_cast<double>(h))));
        spread[static_cast<std::size_t>(offset % 12)] += weight;
    }
    for (unsigned int tonic = 0; tonic < SEMITONES; ++tonic) {
        for (unsigned int mode = 0; mode < 2; ++mode) {
            const PitchClassProfile& degrees = mode == 0 ? profile.major : profile.minor;
            // tonic * 2 + mode matches key_t, where index / 2 is the tonic above A and index % 2
            // is 1 for minor.
            PitchClassProfile& out = templates_[tonic * 2 + mode];
            out.fill(0.0);
            for (unsigned int degree = 0; degree < SEMITONES; ++degree) {
                const unsigned int pitch_class = (tonic + degree) % SEMITONES;
                for (unsigned int j = 0; j < SEMITONES; ++j) {
                    // A circular convolution: each degree's weight is spread to its own pitch
                    // class and to the classes of its partials, wrapping modulo 12.
                    out[(pitch_class + j) % SEMITONES] += degrees[degree] * spread[j];
                }
            }
        }
    }
}

std::array<double, 24> KeyTemplates::scores(const PitchClassProfile& chroma) const noexcept {
    std::array<double, 24> result{};
    for (std::size_t k = 0; k < templates_.size(); ++k) result[k] = correlation(chroma, templates_[k]);
    return result;
}

key_t KeyTemplates::bestKey(const PitchClassProfile& chroma) const noexcept {
    double mean = 0.0;
    for (double c : chroma) mean += c;
    mean /= SEMITONES;
    double variance = 0.0;
    for (double c : chroma) variance += (c - mean) * (c - mean);
    // Relative to the energy itself, so that quiet input is judged like loud.
    if (!(mean > 0.0) || !(variance > 1e-12 * mean * mean * SEMITONES)) return SILENCE;
    const auto all = scores(chroma);
    std::size_t best = 0;
    // The strict comparison keeps the earlier index on a tie, so equal scores resolve towards
    // major and towards A.
    for (std::size_t k = 1; k < all.size(); ++k) {
        if (all[k] > all[best]) best = k;
    }
    return static_cast<key_t>(best);
}

}  // namespace KeyFinder
