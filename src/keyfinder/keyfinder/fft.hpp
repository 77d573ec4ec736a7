// RealFft: a forward FFT of one real frame, magnitudes out (FFTW3 underneath).
//
// input() is the frame's size doubles to fill; magnitudes() transforms them
// and writes the size / 2 + 1 bin magnitudes. Plans are made once per object with
// FFTW_ESTIMATE; making and destroying them is serialised across threads
// because FFTW's planner is not thread-safe. One object is used by one thread.
#pragma once

#include <cstddef>
#include <vector>

namespace KeyFinder {

class RealFft {
public:
    explicit RealFft(std::size_t size);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    [[nodiscard]] double* input() noexcept { return input_; }
    void magnitudes(std::vector<double>& out);

private:
    std::size_t size_;
    double* input_ = nullptr;
    void* output_ = nullptr;  // fftw_complex[size / 2 + 1]
    void* plan_ = nullptr;    // fftw_plan
};

}  // namespace KeyFinder
