/*
 * Builds periodic Hann windows on request and caches each by length as an owned vector, so a
 * reference handed out earlier stays valid when later lengths are added; lookup is a linear scan.
 */
#include "keyfinder/temporal_window.hpp"

#include <cmath>
#include <numbers>

#include "keyfinder/exception.hpp"

namespace KeyFinder {

const std::vector<double>& TemporalWindowFactory::getWindow(std::size_t frame_count) {
    if (frame_count == 0) throw Exception("window of no frames");
    for (const auto& window : windows_) {
        if (window->size() == frame_count) return *window;
    }
    auto window = std::make_unique<std::vector<double>>(frame_count);
    // Periodic Hann: overlapping frames at a quarter hop sum to a constant.
    for (std::size_t i = 0; i < frame_count; ++i) {
        // Dividing by frame_count rather than frame_count - 1 makes the window periodic: 4 frames
        // give 0, 0.5, 1, 0.5.
        const double phase = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(frame_count);
        (*window)[i] = 0.5 - 0.5 * std::cos(phase);
    }
    windows_.push_back(std::move(window));
    return *windows_.back();
}

}  // namespace KeyFinder
