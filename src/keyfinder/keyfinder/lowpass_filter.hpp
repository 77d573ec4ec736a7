// LowPassFilter: a windowed-sinc FIR that low-passes and decimates in one pass.
//
// decimate() keeps every factor-th output frame of the filtered mono signal,
// computing only the frames it keeps; the input is taken as zero outside its
// range, and the output has ceil(n / factor) frames. The filter is linear
// phase and centred, so output frame j lies at input frame j * factor.
// LowPassFilterFactory designs each (rate, factor, cutoff, taps) once and
// keeps it for its lifetime. Neither is safe for concurrent use.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace KeyFinder {

class LowPassFilter {
public:
    LowPassFilter(unsigned int frame_rate_hz, unsigned int factor, double cutoff_hz, std::size_t taps);

    [[nodiscard]] std::vector<float> decimate(const std::vector<float>& input) const;

    [[nodiscard]] unsigned int frameRate() const noexcept { return frame_rate_hz_; }
    [[nodiscard]] unsigned int factor() const noexcept { return factor_; }
    [[nodiscard]] double cutoff() const noexcept { return cutoff_hz_; }
    [[nodiscard]] std::size_t taps() const noexcept { return coefficients_.size(); }

private:
    unsigned int frame_rate_hz_;
    unsigned int factor_;
    double cutoff_hz_;
    std::vector<float> coefficients_;
};

class LowPassFilterFactory {
public:
    [[nodiscard]] const LowPassFilter& getLowPassFilter(unsigned int frame_rate_hz, unsigned int factor,
                                                        double cutoff_hz, std::size_t taps);

private:
    std::vector<std::unique_ptr<LowPassFilter>> filters_;
};

}  // namespace KeyFinder
