// Thousands of analyses that fail, each a different way, must hand back every
// byte they took: the file handle, the byte stream, the demuxer, the decoder
// and the samples, also when the call ends in a fault. The heap is measured
// after a warm-up round (FFmpeg builds its tables once per process) and again
// after the loop; LeakSanitizer checks the same at exit in the sanitizer build.
// glibc's per-thread cache counts cached chunks as in use, so the test runs
// with it switched off (CMakeLists.txt).
#include "analysis.hpp"
#include "heap_meter.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnelle {
namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) { return std::string(TARNELLE_AUDIO_FIXTURES) + "/" + name; }

struct FailingCall {
    const char* name;
    std::string path;
    std::uint64_t bins;
    // The file itself fails, so its key fails too (a song's key is no failure).
    bool key_fails = true;
};

// The text of the error, or "fault" for a contained AnalysisFault; the same
// for the key of the file.
std::string outcome_of(const FailingCall& call) {
    std::string outcome;
    try {
        const auto peaks = compute_waveform(call.path, call.bins);
        outcome = peaks ? "success" : peaks.error().message();
    } catch (const AnalysisFault&) {
        outcome = "fault";
    }
    if (!call.key_fails) {
        return outcome;
    }
    try {
        const auto key = detect_track_key(call.path);
        outcome += " / " + (key ? *key : key.error().message());
    } catch (const AnalysisFault&) {
        outcome += " / fault";
    }
    return outcome;
}

class FailingAnalyses : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tarnelle-leaks-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(FailingAnalyses, GiveBackEverythingTheyTook) {
    const std::vector<FailingCall> calls = {
        {"missing file", (dir_ / "missing.wav").string(), 2000},
        {"folder", dir_.string(), 2000},
        {"pipe", (dir_ / "pipe").string(), 2000},
        {"device", "/dev/null", 2000},
        {"NUL byte", fixture("tone.wav") + std::string("\0x", 2), 2000},
        {"overlong path", std::string(100'000, 'a'), 2000},
        {"empty file", fixture("empty.bin"), 2000},
        {"text file", fixture("text.txt"), 2000},
        {"image", fixture("image.png"), 2000},
        {"no audio track", fixture("video_only.mkv"), 2000},
        {"unlisted codec", fixture("opus.ogg"), 2000},
        {"zero bins, stated length", fixture("tone.wav"), 0, false},
        {"absurd bins, stated length", fixture("flac.flac"), UINT64_MAX, false},
        // Faults after the whole track is decoded: the samples must go too.
        {"fewer samples than bins", fixture("aac.aac"), 1'000'000, false},
        {"zero bins, unstated length", fixture("mp3_bare.mp3"), 0, false},
    };
    std::vector<std::string> first;
    for (const auto& call : calls) {
        first.push_back(outcome_of(call));
        SCOPED_TRACE(call.name);
        EXPECT_FALSE(first.back().starts_with("success")) << first.back();
    }

    constexpr int ROUNDS = 200;
    const std::size_t heap_before = hardening::heap_in_use_bytes();
    const std::size_t resident_before = hardening::resident_bytes();
    for (int round = 0; round < ROUNDS; ++round) {
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const std::string outcome = outcome_of(calls[i]);
            if (outcome != first[i]) {
                ADD_FAILURE() << calls[i].name << ": round " << round << " gave \"" << outcome << "\"";
            }
        }
    }
    const std::size_t heap_after = hardening::heap_in_use_bytes();
    const std::size_t resident_after = hardening::resident_bytes();

    const auto total_calls = ROUNDS * calls.size();
    std::printf("%zu failing calls: heap in use %zu -> %zu bytes, resident %zu -> %zu KiB\n", total_calls, heap_before,
                heap_after, resident_before / 1024, resident_after / 1024);
    RecordProperty("calls", static_cast<int>(total_calls));
    RecordProperty("heap_before", std::to_string(heap_before));
    RecordProperty("heap_after", std::to_string(heap_after));
    // Less than a byte a call: a path that keeps anything at all fails this.
    const std::size_t growth = heap_after > heap_before ? heap_after - heap_before : 0;
    EXPECT_LT(growth, total_calls) << "the heap grew by " << growth << " bytes";
}

}  // namespace
}  // namespace tarnelle
