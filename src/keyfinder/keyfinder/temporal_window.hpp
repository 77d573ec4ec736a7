// TemporalWindowFactory: Hann windows by length, computed once per length.
//
// The reference stays valid for the factory's lifetime. Not safe for
// concurrent use; the first request of a length allocates.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace KeyFinder {

class TemporalWindowFactory {
public:
    [[nodiscard]] const std::vector<double>& getWindow(std::size_t frame_count);

private:
    std::vector<std::unique_ptr<std::vector<double>>> windows_;
};

}  // namespace KeyFinder
