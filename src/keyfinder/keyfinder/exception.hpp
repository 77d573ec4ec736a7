// The engine's one exception type: input it refuses, or a broken invariant.
#pragma once

#include <stdexcept>

namespace KeyFinder {

class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace KeyFinder
