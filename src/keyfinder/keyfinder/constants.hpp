// Key indices as the engine returns them.
#pragma once

namespace KeyFinder {

// Major and minor of each pitch class, from A upwards in semitones; SILENCE
// for input without tonal energy. index / 2 is the tonic's semitones above A,
// index % 2 is 1 for minor.
enum key_t : unsigned int {
    A_MAJOR,
    A_MINOR,
    A_SHARP_MAJOR,
    A_SHARP_MINOR,
    B_MAJOR,
    B_MINOR,
    C_MAJOR,
    C_MINOR,
    C_SHARP_MAJOR,
    C_SHARP_MINOR,
    D_MAJOR,
    D_MINOR,
    D_SHARP_MAJOR,
    D_SHARP_MINOR,
    E_MAJOR,
    E_MINOR,
    F_MAJOR,
    F_MINOR,
    F_SHARP_MAJOR,
    F_SHARP_MINOR,
    G_MAJOR,
    G_MINOR,
    G_SHARP_MAJOR,
    G_SHARP_MINOR,
    SILENCE
};

inline constexpr unsigned int SEMITONES = 12;

}  // namespace KeyFinder
