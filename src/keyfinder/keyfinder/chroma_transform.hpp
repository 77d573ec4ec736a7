// ChromaTransform: FFT magnitudes to a log-frequency spectrum of narrow bands.
//
// Band k is centred on lowest * 2^(k / (12 * bands_per_semitone)) Hz, so band
// 0 and every bands_per_semitone-th band after it sit on an equal-tempered
// note relative to the lowest frequency. Each band is a triangular kernel over
// the FFT bins, as wide as the band spacing, or as one bin where bins are
// coarser than bands (there the band interpolates between bins). Bands above
// the Nyquist frequency stay empty.
// ChromaTransformFactory builds each configuration's kernels once and keeps
// them for its lifetime. Neither is safe for concurrent use.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace KeyFinder {

class ChromaTransform {
public:
    ChromaTransform(unsigned int frame_rate_hz, std::size_t fft_size, double lowest_frequency_hz, unsigned int octaves,
                    unsigned int bands_per_semitone);

    [[nodiscard]] std::size_t bandCount() const noexcept { return kernels_.size(); }
    // Band magnitudes of one frame (kernel_k . magnitudes, for magnitudes of
    // fft_size / 2 + 1 bins), written into bands (resized).
    void transform(const std::vector<double>& magnitudes, std::vector<double>& bands) const;

    [[nodiscard]] bool matches(unsigned int frame_rate_hz, std::size_t fft_size, double lowest_frequency_hz,
                               unsigned int octaves, unsigned int bands_per_semitone) const noexcept;

private:
    struct Kernel {
        std::size_t first_bin;
        std::vector<double> weights;
    };
    unsigned int frame_rate_hz_;
    std::size_t fft_size_;
    double lowest_frequency_hz_;
    unsigned int octaves_;
    unsigned int bands_per_semitone_;
    std::vector<Kernel> kernels_;
};

class ChromaTransformFactory {
public:
    [[nodiscard]] const ChromaTransform& getChromaTransform(unsigned int frame_rate_hz, std::size_t fft_size,
                                                            double lowest_frequency_hz, unsigned int octaves,
                                                            unsigned int bands_per_semitone);

private:
    std::vector<std::unique_ptr<ChromaTransform>> transforms_;
};

}  // namespace KeyFinder
