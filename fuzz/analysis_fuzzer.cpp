// The analysis road on arbitrary bytes: the input is written to a file, the
// file summarised as a waveform with a few bin counts and its key detected. Every outcome must be a result of the
// promised shape (exactly `bins` non-negative peaks, one of the 25 key names),
// an error text, or a contained AnalysisFault; anything else (a crash, a
// sanitizer report, a leak, another exception) is a finding.
#include "analysis.hpp"
#include "key_detection.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const std::string& input_path() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/tarnelle-fuzz-analysis-" +
               std::to_string(::getpid()) + ".bin";
    }();
    return path;
}

void write_input(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(input_path().c_str(), "wb");
    if (file == nullptr) {
        std::perror("fuzz input file");
        std::abort();
    }
    if (size > 0 && std::fwrite(data, 1, size, file) != size) {
        std::abort();
    }
    std::fclose(file);
}

void check_waveform(std::uint64_t bins) {
    try {
        const auto peaks = tarnelle::compute_waveform(input_path(), bins);
        if (!peaks) {
            if (peaks.error().message().empty()) {
                std::fprintf(stderr, "empty error text for %llu bins\n", static_cast<unsigned long long>(bins));
                std::abort();
            }
            return;
        }
        if (peaks->size() != bins) {
            std::fprintf(stderr, "%zu peaks for %llu bins\n", peaks->size(), static_cast<unsigned long long>(bins));
            std::abort();
        }
        for (const float peak : *peaks) {
            if (peak < 0.0f) {
                std::fprintf(stderr, "negative peak %g\n", static_cast<double>(peak));
                std::abort();
            }
        }
    } catch (const tarnelle::AnalysisFault&) {
        // Contained: the command layer answers "Thread panicked".
    }
}

void check_key() {
    try {
        const auto key = tarnelle::detect_track_key(input_path());
        if (!key) {
            if (key.error().message().empty()) {
                std::fprintf(stderr, "empty error text for the key\n");
                std::abort();
            }
            return;
        }
        if (std::find(tarnelle::KEY_NAMES.begin(), tarnelle::KEY_NAMES.end(), *key) == tarnelle::KEY_NAMES.end()) {
            std::fprintf(stderr, "a key that is not one of the names: %s\n", key->c_str());
            std::abort();
        }
    } catch (const tarnelle::AnalysisFault&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    write_input(data, size);
    // One part, a few and many: a stated length seeks once per part, so a
    // count as large as the page's 2000 would cut throughput thirtyfold.
    for (const std::uint64_t bins : std::array<std::uint64_t, 3>{1, 7, 64}) {
        check_waveform(bins);
    }
    check_key();
    return 0;
}
