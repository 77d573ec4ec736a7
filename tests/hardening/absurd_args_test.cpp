// Arguments no page sends, through the program's command handler with the
// real analyses: each gets its one reply (a refusal, an error text or
// "Thread panicked"), never a crash, a hang or an end of the process, and the
// next call is served as usual.
#include "command_replies.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tarnelle {
namespace {

namespace fs = std::filesystem;
using hardening::call_and_wait;
using shell::Json;

// The fixture folder comes from the build as a compile-time macro; names are joined to it with a
// plain slash.
std::string fixture(const std::string& name) { return std::string(TARNELLE_AUDIO_FIXTURES) + "/" + name; }

// Error replies carry their message as a JSON string, so the expected text is dumped the same way
// and quotes and escapes match exactly.
std::string failure(const std::string& text) { return Json(text).dump(); }

class AbsurdArguments : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps separate test processes out of each other's folders; removing first
        // clears anything left by an earlier run with the same id.
        dir_ = fs::temp_directory_path() / ("tarnelle-absurd-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The named pipe is a path case below; if it cannot be made, the test stops here rather
        // than checking a path that does not exist.
        ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

// Every count here, from zero to 2^64 - 1, over files with and without a stated length, must come
// back as the contained fault reply and nothing else.
TEST_F(AbsurdArguments, CountsNoListCanHoldAreContainedFaults) {
    struct Case {
        const char* name;
        std::string file;
        std::uint64_t bins;
    };
    const std::vector<Case> cases = {
        {"zero, stated length", "tone.wav", 0},
        {"zero, unstated length", "mp3_bare.mp3", 0},
        {"one past the reservation limit", "tone.wav", (std::uint64_t{1} << 24) + 1},
        {"10^9, stated length", "tone.wav", 1'000'000'000},
        {"10^9, unstated length", "aac.aac", 1'000'000'000},
        {"10^12", "flac.flac", 1'000'000'000'000},
        {"2^64 - 1, stated length", "tone.wav", UINT64_MAX},
        {"2^64 - 1, unstated length", "mp3_bare.mp3", UINT64_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // call_and_wait blocks until the handler's single reply arrives, so a hang would show as a
        // test that never ends.
        const auto reply = call_and_wait("get_waveform", Json{{"path", fixture(c.file)}, {"bins", c.bins}});
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.json, failure("Thread panicked"));
    }
    // Beyond 64 bits the count is not a count at all.
    const auto too_large = call_and_wait(
        "get_waveform", Json::parse(R"({"path": ")" + fixture("tone.wav") + R"(", "bins": 18446744073709551616})"));
    // 2^64 does not fit the 64-bit count, so the arguments are refused while being read, before
    // any analysis; only the prefix is checked because the rest is the reader's own wording.
    EXPECT_FALSE(too_large.ok);
    EXPECT_TRUE(Json::parse(too_large.json)
                    .get<std::string>()
                    .starts_with("invalid args `bins` for command `get_waveform`: invalid type: "))
        << too_large.json;

    // A normal call afterwards shows the handler still serves: 4 bins give a JSON array of exactly
    // 4 peaks.
    const auto after = call_and_wait("get_waveform", Json{{"path", fixture("tone.wav")}, {"bins", 4}});
    ASSERT_TRUE(after.ok) << after.json;
    EXPECT_EQ(Json::parse(after.json).size(), 4u);
}

TEST_F(AbsurdArguments, PathsThatNameNoSongGetTheSystemsText) {
    struct Case {
        const char* name;
        std::string path;
        std::string text;
    };
    // The texts are the system's error strings with their Linux error numbers. The NUL case uses
    // an explicit length of 5 so the NUL byte stays inside the path.
    const std::vector<Case> cases = {
        {"100,000 characters", (dir_ / std::string(100'000, 'a')).string(), "File name too long (os error 36)"},
        {"a NUL byte", fixture("tone.wav") + std::string("\0.wav", 5), "Invalid argument (os error 22)"},
        {"a folder", dir_.string(), "Is a directory (os error 21)"},
        {"a pipe", (dir_ / "pipe").string(), "Invalid argument (os error 22)"},
        {"a device that never ends", "/dev/zero", "Invalid argument (os error 22)"},
        {"a terminal-like device", "/dev/null", "Invalid argument (os error 22)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each path goes through both commands; they share the system text but differ in their
        // prefix.
        const auto waveform = call_and_wait("get_waveform", Json{{"path", c.path}, {"bins", 2000}});
        EXPECT_FALSE(waveform.ok);
        EXPECT_EQ(waveform.json, failure("Waveform generation failed: " + c.text));
        const auto key = call_and_wait("analyze_track", Json{{"path", c.path}});
        EXPECT_FALSE(key.ok);
        EXPECT_EQ(key.json, failure("Analysis failed: " + c.text));
    }
}

}  // namespace
}  // namespace tarnelle
