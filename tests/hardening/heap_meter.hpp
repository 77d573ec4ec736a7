// How much heap the process holds right now, and its resident size, for tests
// that check a loop gives back all it takes. Under AddressSanitizer the
// sanitizer's allocator is asked (glibc's counters do not see it).
#pragma once

#include <cstddef>

namespace tarnelle::hardening {

[[nodiscard]] std::size_t heap_in_use_bytes();
[[nodiscard]] std::size_t resident_bytes();
[[nodiscard]] std::size_t peak_resident_bytes();

}  // namespace tarnelle::hardening
