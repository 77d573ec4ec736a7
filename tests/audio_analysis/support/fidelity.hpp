// How faithfully a waveform follows its song: the true per-part maxima from a
// full decode, and the correlation of two envelopes. Shared by the fidelity
// tests and the waveform benchmark, so both judge by the same measure.
#pragma once

#include "track.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnelle {

// The largest |mono sample| of each of the `bins` parts that the summary
// samples (step = stated length / bins); nothing when the file cannot be
// opened or decoded.
inline std::optional<std::vector<float>> true_part_maxima(const std::string& path, std::uint64_t bins) {
    auto track = open_track(path);
    auto mono = decode_to_mono(path);
    if (!track || !mono) {
        return std::nullopt;
    }
    const std::uint64_t total = track->params.total_frames.value_or(mono->samples.size());
    const std::uint64_t step = total / bins;
    std::vector<float> maxima(bins, 0.0f);
    for (std::uint64_t i = 0; i < bins; ++i) {
        const std::uint64_t end = std::min<std::uint64_t>((i + 1) * step, mono->samples.size());
        for (std::uint64_t j = i * step; j < end; ++j) {
            maxima[i] = std::max(maxima[i], std::fabs(mono->samples[j]));
        }
    }
    return maxima;
}

// Pearson correlation of two envelopes of the same length.
inline double correlation(const std::vector<float>& a, const std::vector<float>& b) {
    const auto n = static_cast<double>(a.size());
    double mean_a = 0, mean_b = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        mean_a += a[i];
        mean_b += b[i];
    }
    mean_a /= n;
    mean_b /= n;
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ab += (a[i] - mean_a) * (b[i] - mean_b);
        aa += (a[i] - mean_a) * (a[i] - mean_a);
        bb += (b[i] - mean_b) * (b[i] - mean_b);
    }
    return ab / std::sqrt(aa * bb);
}

}  // namespace tarnelle
