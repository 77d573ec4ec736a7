/*
 * Wraps one FFTW real-to-complex plan with its own aligned input and output buffers. The plan is
 * bound to those buffers, so filling input() and calling magnitudes() reuses them without new
 * allocation. Only plan creation and destruction take the shared lock; execution does not.
 */
#include "keyfinder/fft.hpp"

#include <fftw3.h>

#include <cmath>
#include <mutex>
#include <new>

#include "keyfinder/exception.hpp"

namespace KeyFinder {

namespace {
std::mutex& planner_mutex() {
    static std::mutex mutex;
    return mutex;
}
}  // namespace

RealFft::RealFft(std::size_t size) : size_(size) {
    // The upper bound keeps the later conversion of size to int in range for FFTW's planner.
    if (size < 2 || size > (1u << 30)) throw Exception("unsupported FFT size");
    input_ = fftw_alloc_real(size);
    output_ = fftw_alloc_complex(size / 2 + 1);
    // Both buffers are checked together so that a failure of either frees both before throwing.
    if (input_ == nullptr || output_ == nullptr) {
        fftw_free(input_);
        fftw_free(output_);
        throw std::bad_alloc();
    }
    {
        // A single mutex shared by every RealFft, because FFTW's planner may be used from several
        // threads.
        std::lock_guard lock(planner_mutex());
        plan_ =
            fftw_plan_dft_r2c_1d(static_cast<int>(size), input_, static_cast<fftw_complex*>(output_), FFTW_ESTIMATE);
    }
    if (plan_ == nullptr) {
        fftw_free(input_);
        fftw_free(output_);
        throw Exception("FFTW could not plan the transform");
    }
}

RealFft::~RealFft() {
    {
        std::lock_guard lock(planner_mutex());
        fftw_destroy_plan(static_cast<fftw_plan>(plan_));
    }
    fftw_free(input_);
    fftw_free(output_);
}

void RealFft::magnitudes(std::vector<double>& out) {
    fftw_execute(static_cast<fftw_plan>(plan_));
    const auto* bins = static_cast<const fftw_complex*>(output_);
    // A real input of size N yields N / 2 + 1 distinct bins, from DC to Nyquist. For N = 4096 that
    // is 2049 magnitudes.
    const std::size_t count = size_ / 2 + 1;
    out.resize(count);
    for (std::size_t k = 0; k < count; ++k) out[k] = std::sqrt(bins[k][0] * bins[k][0] + bins[k][1] * bins[k][1]);
}

}  // namespace KeyFinder
