// Key profiles and the choice of a key from a 12-bin chroma profile.
//
// A chroma profile is indexed in semitones above A (0 = A, 3 = C). A key
// template is a key profile rotated to its tonic; with a harmonic decay s > 0
// each scale degree also contributes its partials 2..H with weight s^(h-1),
// folded to pitch classes, so that a template expects what a recording of the
// key shows: the third partial of every note lands a fifth above it, which
// otherwise pulls major keys towards the key a fifth above.
// bestKey picks the template with the highest Pearson correlation, ties to
// the lower index; a profile without variance (no energy, or flat) is SILENCE.
#pragma once

#include <array>

#include "keyfinder/constants.hpp"
#include "keyfinder/parameters.hpp"

namespace KeyFinder {

using PitchClassProfile = std::array<double, SEMITONES>;

class KeyTemplates {
public:
    KeyTemplates(ProfileSet set, double harmonic_decay, unsigned int harmonics);
    [[nodiscard]] key_t bestKey(const PitchClassProfile& chroma) const noexcept;

private:
    // Correlation of chroma with every key's template, in key_t order.
    [[nodiscard]] std::array<double, 24> scores(const PitchClassProfile& chroma) const noexcept;

    std::array<PitchClassProfile, 24> templates_;
};

}  // namespace KeyFinder
