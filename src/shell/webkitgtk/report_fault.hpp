// GLib, GTK and WebKit call back through C frames that no exception may cross:
// a fault ends in the callback that raised it, with a line on stderr.
#pragma once

#include <cstdio>
#include <exception>

namespace tarnelle::shell::gtk {

// Called from a catch block only.
inline void report_fault(const char* where) noexcept {
    try {
        throw;
    } catch (const std::exception& fault) {
        std::fprintf(stderr, "tarnelle: %s failed: %s\n", where, fault.what());
    } catch (...) {
        std::fprintf(stderr, "tarnelle: %s failed\n", where);
    }
}

}  // namespace tarnelle::shell::gtk
