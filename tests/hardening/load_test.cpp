// A few hundred overlapping analysis calls through the program's command
// handler and its process-wide runtime, over good, broken and missing files.
// Every worker is first held by a task of the test, so the calls pile up in
// the queue; a greet sent then is answered before any worker is let go. Once
// released, every call gets exactly one reply, the one it gets when it runs
// alone.
#include "command_replies.hpp"
#include "heap_meter.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarnelle {
namespace {

using hardening::call_and_wait;
using hardening::ReplyBook;
using shell::Json;

std::string fixture(const std::string& name) { return std::string(TARNELLE_AUDIO_FIXTURES) + "/" + name; }

struct Request {
    const char* name;
    std::string command;
    Json args;
};

std::vector<Request> requests() {
    const auto waveform = [](const std::string& path, std::uint64_t bins) {
        return Json{{"path", path}, {"bins", bins}};
    };
    return {
        {"stated length, the page's count", "get_waveform", waveform(fixture("tone.wav"), 2000)},
        {"stated length, compressed", "get_waveform", waveform(fixture("flac.flac"), 200)},
        {"stated length, lossy", "get_waveform", waveform(fixture("aac.m4a"), 100)},
        {"unstated length", "get_waveform", waveform(fixture("mp3_bare.mp3"), 150)},
        {"truncated", "get_waveform", waveform(fixture("truncated.wav"), 100)},
        {"text file", "get_waveform", waveform(fixture("text.txt"), 2000)},
        {"no audio track", "get_waveform", waveform(fixture("video_only.mkv"), 2000)},
        {"missing file", "get_waveform", waveform(fixture("missing.wav"), 2000)},
        {"zero bins", "get_waveform", waveform(fixture("tone.wav"), 0)},
        {"no bins", "get_waveform", Json{{"path", fixture("tone.wav")}}},
        {"key of a song", "analyze_track", Json{{"path", fixture("tone.wav")}}},
        {"key of a broken file", "analyze_track", Json{{"path", fixture("truncated.wav")}}},
        {"key of a text file", "analyze_track", Json{{"path", fixture("text.txt")}}},
        {"key of a missing file", "analyze_track", Json{{"path", fixture("missing.wav")}}},
    };
}

TEST(Load, EveryOverlappingCallGetsItsOneReply) {
    const auto kinds = requests();
    // What each kind of call answers alone, and a few answers known outright.
    std::vector<shell::CommandReply> alone;
    for (const auto& kind : kinds) {
        alone.push_back(call_and_wait(kind.command, kind.args));
    }
    EXPECT_EQ(alone[7].json, Json("Waveform generation failed: No such file or directory (os error 2)").dump());
    EXPECT_EQ(alone[8].json, Json("Thread panicked").dump());
    ASSERT_TRUE(alone[0].ok) << alone[0].json;
    EXPECT_EQ(Json::parse(alone[0].json).size(), 2000u);

    // Hold every worker of the process's runtime. The holders share the gate
    // with the test, so it outlives whichever of them wakes last.
    struct Gate {
        explicit Gate(std::size_t workers) : all_held(static_cast<std::ptrdiff_t>(workers)) {}
        std::latch all_held;
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
    };
    auto& runtime = shell::TaskRuntime::global();
    const std::size_t workers = runtime.worker_count();
    const auto gate = std::make_shared<Gate>(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        ASSERT_TRUE(runtime.spawn([gate] {
            gate->all_held.count_down();
            std::unique_lock lock(gate->mutex);
            gate->changed.wait(lock, [&] { return gate->open; });
        }));
    }
    gate->all_held.wait();

    constexpr std::size_t CALLS = 300;
    ReplyBook book(CALLS);
    for (std::size_t i = 0; i < CALLS; ++i) {
        const auto& kind = kinds[i % kinds.size()];
        ASSERT_TRUE(dispatch_command(book.call(i, kind.command, kind.args)));
    }
    const auto hello = call_and_wait("greet", Json{{"name", "everyone is busy"}});
    EXPECT_TRUE(hello.ok);
    EXPECT_EQ(book.answered(), 0u) << "an analysis ran while every worker was held";

    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->changed.notify_all();
    book.wait_for(CALLS);

    for (std::size_t i = 0; i < CALLS; ++i) {
        const auto& kind = kinds[i % kinds.size()];
        SCOPED_TRACE(std::string(kind.name) + ", call " + std::to_string(i));
        EXPECT_EQ(book.count(i), 1);
        const auto reply = book.reply(i);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->ok, alone[i % kinds.size()].ok);
        EXPECT_EQ(reply->json, alone[i % kinds.size()].json);
    }
    std::printf("%zu calls on %zu workers: peak resident %zu KiB\n", CALLS, workers,
                hardening::peak_resident_bytes() / 1024);
    RecordProperty("peak_resident_kib", std::to_string(hardening::peak_resident_bytes() / 1024));
}

}  // namespace
}  // namespace tarnelle
