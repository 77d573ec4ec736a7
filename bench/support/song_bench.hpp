// What the benchmarks over the five-minute songs share: the songs folder
// taken from the command line, and the peak memory of one call.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace tarnelle::bench {

// --songs=DIR (else `fallback`) and the arguments left for Google Benchmark.
struct SongArgs {
    std::string songs;
    std::vector<char*> rest;
};

inline SongArgs song_args(int argc, char** argv, std::string fallback) {
    SongArgs parsed{std::move(fallback), {}};
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--songs=", 8) == 0) {
            parsed.songs = argv[i] + 8;
        } else {
            parsed.rest.push_back(argv[i]);
        }
    }
    return parsed;
}

inline long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0) {
            return std::stol(line.substr(length + 1));
        }
    }
    return -1;
}

// Resident memory above the level before the call, at its highest during it.
// Free heap pages go back to the system first, so that reusing them counts.
template <typename F>
double peak_memory_mib(F&& work) {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the high-water mark
    const long before = status_kib("VmRSS:");
    benchmark::DoNotOptimize(work());
    const long peak = status_kib("VmHWM:");
    return static_cast<double>(peak - before) / 1024.0;
}

}  // namespace tarnelle::bench
