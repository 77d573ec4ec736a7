/*
 * Measures the process's memory: heap in use (asked of the sanitizer's allocator under
 * AddressSanitizer, else glibc's mallinfo2), current resident size from /proc/self/statm, and peak
 * resident size from getrusage.
 */
#include "heap_meter.hpp"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#if defined(__SANITIZE_ADDRESS__)
#define TARNELLE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNELLE_ASAN 1
#endif
#endif

#ifdef TARNELLE_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace tarnelle::hardening {

std::size_t heap_in_use_bytes() {
#ifdef TARNELLE_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    // Small blocks are counted in uordblks and large mmapped ones in hblkhd, so both are summed.
    return info.uordblks + info.hblkhd;
#endif
}

std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t total = 0;
    std::size_t resident = 0;
    // The second field of statm is resident pages; if the file cannot be read both stay 0 and the
    // result is 0.
    statm >> total >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::size_t peak_resident_bytes() {
    struct rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in kilobytes.
    return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

}  // namespace tarnelle::hardening
