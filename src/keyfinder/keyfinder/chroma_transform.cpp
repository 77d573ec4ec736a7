/*
 * Builds, per analysis configuration, a sparse set of weights over FFT bins for each log-spaced
 * band, then applies them to one frame's magnitudes at a time. The constructor does all the
 * frequency arithmetic once, so transform is only a dot product per band. The factory caches
 * transforms by their exact constructor arguments and hands out references that stay valid as long
 * as it lives.
 */
#include "keyfinder/chroma_transform.hpp"

#include <algorithm>
#include <cmath>

#include "keyfinder/exception.hpp"

namespace KeyFinder {

ChromaTransform::ChromaTransform(unsigned int frame_rate_hz, std::size_t fft_size, double lowest_frequency_hz,
                                 unsigned int octaves, unsigned int bands_per_semitone)
    : frame_rate_hz_(frame_rate_hz),
      fft_size_(fft_size),
      lowest_frequency_hz_(lowest_frequency_hz),
      octaves_(octaves),
      bands_per_semitone_(bands_per_semitone) {
    // Written as !(x > 0.0) so that a NaN lowest frequency is refused along with zero and
    // negatives.
    if (frame_rate_hz == 0 || fft_size < 2 || !(lowest_frequency_hz > 0.0) || octaves == 0 || bands_per_semitone == 0) {
        throw Exception("invalid chroma transform");
    }
    const std::size_t band_count = static_cast<std::size_t>(octaves) * 12 * bands_per_semitone;
    const double bin_hz = static_cast<double>(frame_rate_hz) / static_cast<double>(fft_size);
    // Bin fft_size / 2 is the Nyquist bin, the last of the fft_size / 2 + 1 magnitudes that
    // transform accepts.
    const std::size_t last_bin = fft_size / 2;
    const double step = std::exp2(1.0 / (12.0 * bands_per_semitone));
    kernels_.reserve(band_count);
    for (std::size_t k = 0; k < band_count; ++k) {
        const double centre = lowest_frequency_hz * std::exp2(static_cast<double>(k) / (12.0 * bands_per_semitone));
        // Worked example: rate 11025 and fft_size 4096 give bin_hz of about 2.69. For 3 bands per
        // semitone, a band at 110 Hz would be about 2.13 Hz wide, so it is widened to 2.69. That
        // gives lo 39.87 and hi 41.87, so bins 40 and 41 get weights of about 0.13 and 0.87.
        const double width = std::max(centre * (step - 1.0), bin_hz);
        Kernel kernel{0, {}};
        const double lo = (centre - width) / bin_hz;
        const double hi = (centre + width) / bin_hz;
        // A band whose lower edge is at or above Nyquist keeps first_bin 0 and no weights, so
        // transform writes 0 for it.
        if (lo < static_cast<double>(last_bin)) {
            const auto first = static_cast<std::size_t>(std::max(0.0, std::ceil(lo)));
            // Clamping to last_bin keeps every kernel within the magnitudes array. Since width is
            // at least one bin, first never exceeds last here.
            const auto last = std::min(last_bin, static_cast<std::size_t>(std::floor(hi)));
            kernel.first_bin = first;
            for (std::size_t b = first; b <= last; ++b) {
                const double distance = std::abs(static_cast<double>(b) * bin_hz - centre) / width;
                // Bins at the kernel's edges get weight 0 but are kept, so weights stay contiguous
                // from first_bin.
                kernel.weights.push_back(std::max(0.0, 1.0 - distance));
            }
        }
        kernels_.push_back(std::move(kernel));
    }
}

void ChromaTransform::transform(const std::vector<double>& magnitudes, std::vector<double>& bands) const {
    // This size check is what keeps m[i] in bounds, because every kernel ends at or below bin
    // fft_size / 2.
    if (magnitudes.size() != fft_size_ / 2 + 1) throw Exception("chroma transform given the wrong sizes");
    bands.resize(kernels_.size());
    for (std::size_t k = 0; k < kernels_.size(); ++k) {
        const Kernel& kernel = kernels_[k];
        double sum = 0.0;
        const double* m = magnitudes.data() + kernel.first_bin;
        for (std::size_t i = 0; i < kernel.weights.size(); ++i) sum += kernel.weights[i] * m[i];
        bands[k] = sum;
    }
}

bool ChromaTransform::matches(unsigned int frame_rate_hz, std::size_t fft_size, double lowest_frequency_hz,
                              unsigned int octaves, unsigned int bands_per_semitone) const noexcept {
    // Exact equality, including for the frequency, so a transform is shared only by calls with
    // identical arguments.
    return frame_rate_hz_ == frame_rate_hz && fft_size_ == fft_size && lowest_frequency_hz_ == lowest_frequency_hz &&
           octaves_ == octaves && bands_per_semitone_ == bands_per_semitone;
}

const ChromaTransform& ChromaTransformFactory::getChromaTransform(unsigned int frame_rate_hz, std::size_t fft_size,
                                                                  double lowest_frequency_hz, unsigned int octaves,
                                                                  unsigned int bands_per_semitone) {
    // A linear search suffices because the cache holds one entry per distinct configuration.
    for (const auto& transform : transforms_) {
        if (transform->matches(frame_rate_hz, fft_size, lowest_frequency_hz, octaves, bands_per_semitone)) {
            return *transform;
        }
    }
    // Stored through unique_ptr so that references returned earlier survive the vector
    // reallocating.
    transforms_.push_back(
        std::make_unique<ChromaTransform>(frame_rate_hz, fft_size, lowest_frequency_hz, octaves, bands_per_semitone));
    return *transforms_.back();
}

}  // namespace KeyFinder
