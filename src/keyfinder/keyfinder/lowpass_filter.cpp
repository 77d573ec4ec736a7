#include "keyfinder/lowpass_filter.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "keyfinder/exception.hpp"

namespace KeyFinder {

LowPassFilter::LowPassFilter(unsigned int frame_rate_hz, unsigned int factor, double cutoff_hz, std::size_t taps)
    : frame_rate_hz_(frame_rate_hz), factor_(factor), cutoff_hz_(cutoff_hz) {
    if (frame_rate_hz == 0 || factor == 0 || taps == 0 || !(cutoff_hz > 0.0) || cutoff_hz >= frame_rate_hz / 2.0) {
        throw Exception("invalid low-pass filter design");
    }
    // Odd length, so that the filter has a centre tap and no half-frame delay.
    if (taps % 2 == 0) ++taps;
    coefficients_.resize(taps);
    const double fc = cutoff_hz / frame_rate_hz;  // cycles per frame
    const double centre = static_cast<double>(taps - 1) / 2.0;
    double sum = 0.0;
    std::vector<double> h(taps);
    for (std::size_t i = 0; i < taps; ++i) {
        const double t = static_cast<double>(i) - centre;
        const double sinc = t == 0.0 ? 2.0 * fc : std::sin(2.0 * std::numbers::pi * fc * t) / (std::numbers::pi * t);
        // Hamming: -53 dB side lobes, plenty for content that would alias
        // into the chroma range; the short filter keeps decimation cheap.
        const double window = taps == 1 ? 1.0
                                        : 0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                                 static_cast<double>(taps - 1));
        h[i] = sinc * window;
        sum += h[i];
    }
    for (std::size_t i = 0; i < taps; ++i) coefficients_[i] = static_cast<float>(h[i] / sum);  // unity gain at DC
}

std::vector<float> LowPassFilter::decimate(const std::vector<float>& input) const {
    const std::size_t n = input.size();
    const std::size_t taps = coefficients_.size();
    const std::size_t half = taps / 2;
    const std::size_t out_count = (n + factor_ - 1) / factor_;
    std::vector<float> output(out_count);
    const float* h = coefficients_.data();
    const float* x = input.data();
    for (std::size_t j = 0; j < out_count; ++j) {
        const std::size_t centre = j * factor_;
        // Input frames centre - half .. centre + half, clipped to the signal.
        const std::size_t first = centre >= half ? centre - half : 0;
        const std::size_t last = std::min(n, centre + half + 1);
        const std::size_t tap0 = first + half - centre;
        const float* hh = h + tap0;
        const float* xx = x + first;
        const std::size_t count = last - first;
        float acc = 0.0f;
        // Summed in any order (vectorised): float rounding differences are far
        // below what the analysis can see.
#pragma omp simd reduction(+ : acc)
        for (std::size_t t = 0; t < count; ++t) acc += hh[t] * xx[t];
        output[j] = acc;
    }
    return output;
}

const LowPassFilter& LowPassFilterFactory::getLowPassFilter(unsigned int frame_rate_hz, unsigned int factor,
                                                            double cutoff_hz, std::size_t taps) {
    for (const auto& filter : filters_) {
        // The constructor raises an even tap count to the next odd one.
        if (filter->frameRate() == frame_rate_hz && filter->factor() == factor && filter->cutoff() == cutoff_hz &&
            filter->taps() == (taps | 1)) {
            return *filter;
        }
    }
    filters_.push_back(std::make_unique<LowPassFilter>(frame_rate_hz, factor, cutoff_hz, taps));
    return *filters_.back();
}

}  // namespace KeyFinder
