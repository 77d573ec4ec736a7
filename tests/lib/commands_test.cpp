/*
 * Tests the command dispatcher. dispatch_with takes only greet, get_waveform and analyze_track; it
 * checks arguments and gives exact error texts, answers greet on the calling thread, and runs the
 * two analyses on a TaskRuntime, turning results, errors and thrown faults into replies. Every
 * test builds its CommandCall through Call, whose ReplyChannel fulfils a promise, and reads the
 * reply from that promise's future. Stub supplies a four-worker runtime and fake analysers that
 * count their calls and choose the outcome from the path.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <future>
#include <latch>
#include <limits>
#include <mutex>

#include "commands.hpp"

namespace tarnelle {
namespace {

using shell::BytesPayload;
using shell::CommandArgs;
using shell::CommandCall;
using shell::CommandReply;
using shell::Json;
using shell::ReplyChannel;

// One call and the future of its one reply.
struct Call {
    // The promise is shared so the reply lambda keeps it alive even after the Call is moved, for
    // example inside a vector.
    std::shared_ptr<std::promise<CommandReply>> promise = std::make_shared<std::promise<CommandReply>>();
    // The future is taken once, at construction, because a promise gives out only one future.
    std::future<CommandReply> reply = promise->get_future();
    // Counts every reply sent on the channel. Tests read it to prove that exactly one reply was
    // sent.
    std::shared_ptr<std::atomic<int>> replies = std::make_shared<std::atomic<int>>(0);

    CommandCall make(std::string name, CommandArgs args) {
        return CommandCall{std::move(name),
                           std::move(args),
                           ReplyChannel(
                               [p = promise, n = replies](CommandReply r) {
                                   // The atomic pre-increment gives 1 to only one reply, so
                                   // set_value runs once; a second set_value would throw
                                   // std::future_error.
                                   if (++*n == 1) p->set_value(std::move(r));
                               },
                               "test"),
                           {}};
    }
};

struct Stub {
    shell::TaskRuntime runtime{4};
    // Counts calls into both fake analysers, so a test can prove that a refused call started no
    // analysis.
    std::atomic<int> analyses{0};
    CommandEnvironment environment;

    Stub() {
        environment.runtime = &runtime;
        // "/missing.mp3" gives an AnalysisError, "/fault.mp3" throws AnalysisFault, and any other
        // path gives bins copies of 0.5.
        environment.waveform = [this](std::string_view path,
                                      std::uint64_t bins) -> std::expected<WaveformPeaks, AnalysisError> {
            ++analyses;
            if (path == "/missing.mp3") return std::unexpected(AnalysisError("No such file or directory (os error 2)"));
            if (path == "/fault.mp3") throw AnalysisFault("a block without channels");
            return WaveformPeaks(bins, 0.5f);
        };
        // Uses the same paths as the waveform stub, but the fault is a std::logic_error, so a
        // second exception type must also become a reply.
        environment.key = [this](std::string_view path) -> std::expected<KeyName, AnalysisError> {
            ++analyses;
            if (path == "/missing.mp3") return std::unexpected(AnalysisError("No such file or directory (os error 2)"));
            if (path == "/fault.mp3") throw std::logic_error("empty owner");
            return KeyName("A Minor");
        };
    }

    // The dispatcher must accept the call; the method then blocks on the future until the reply
    // arrives, whether from this thread or a worker.
    CommandReply call(const std::string& name, CommandArgs args) {
        Call c;
        EXPECT_TRUE(dispatch_with(environment, c.make(name, std::move(args))));
        return c.reply.get();
    }
};

// Error replies carry JSON, so the text is parsed before it is compared with a plain string.
Json error_of(const CommandReply& r) {
    EXPECT_FALSE(r.ok);
    return Json::parse(r.json);
}

// Names that differ by case, trailing space, suffix, dash, plural, emptiness or a plugin-style
// prefix are all refused. dispatch_with returns false, and the analysis counter stays at zero.
TEST(DispatchTest, OnlyTheThreeNamesAreTaken) {
    Stub stub;
    for (const std::string name : {"Greet", "greet ", "greetx", "GET_WAVEFORM", "get_waveform ", "analyze_Track",
                                   "analyze-track", "analyze_tracks", "", "plugin:fs|exists"}) {
        SCOPED_TRACE(name);
        Call c;
        EXPECT_FALSE(dispatch_with(stub.environment, c.make(name, Json::object())));
    }
    EXPECT_EQ(stub.analyses.load(), 0);
}

TEST(DispatchTest, ArgumentRefusals) {
    struct Case {
        const char* label;
        std::string command;
        CommandArgs args;
        std::string text;
    };
    const std::string bins_type = "invalid args `bins` for command `get_waveform`: invalid type: found ";
    // Each text names the argument and the command, then the cause: a missing key, the JSON type
    // found against the one expected, a negative value, or a bytes payload. Bins must be written
    // as a JSON integer, so 1e3 and 2000.0 are refused even though they are whole. Path is checked
    // before bins, and an array of arguments counts as a missing path.
    const std::vector<Case> cases{
        {"greet without name", "greet", Json::object(),
         "invalid args `name` for command `greet`: command greet missing required key name"},
        {"greet, name a number", "greet", Json{{"name", 5}},
         "invalid args `name` for command `greet`: invalid type: found an integer, expected a string"},
        {"greet, name null", "greet", Json{{"name", nullptr}},
         "invalid args `name` for command `greet`: invalid type: found null, expected a string"},
        {"greet, bytes", "greet", BytesPayload{{1, 2}},
         "invalid args `name` for command `greet`: command greet expected a value for key name but the IPC call used a "
         "bytes payload"},
        {"waveform without path", "get_waveform", Json{{"bins", 10}},
         "invalid args `path` for command `get_waveform`: command get_waveform missing required key path"},
        {"waveform, path a number", "get_waveform", Json{{"path", 5}, {"bins", 10}},
         "invalid args `path` for command `get_waveform`: invalid type: found an integer, expected a string"},
        {"waveform, bytes", "get_waveform", BytesPayload{{1}},
         "invalid args `path` for command `get_waveform`: command get_waveform expected a value for key path but the "
         "IPC "
         "call used a bytes payload"},
        {"waveform without bins", "get_waveform", Json{{"path", "/a.mp3"}},
         "invalid args `bins` for command `get_waveform`: command get_waveform missing required key bins"},
        {"bins negative", "get_waveform", Json::parse(R"({"path": "/a.mp3", "bins": -1})"),
         "invalid args `bins` for command `get_waveform`: invalid value: found -1, expected a non-negative integer"},
        {"bins 2.5", "get_waveform", Json::parse(R"({"path": "/a.mp3", "bins": 2.5})"),
         bins_type + "a number with a fraction or exponent, expected a non-negative integer"},
        {"bins 1e3", "get_waveform", Json::parse(R"({"path": "/a.mp3", "bins": 1e3})"),
         bins_type + "a number with a fraction or exponent, expected a non-negative integer"},
        {"bins 2000.0", "get_waveform", Json::parse(R"({"path": "/a.mp3", "bins": 2000.0})"),
         bins_type + "a number with a fraction or exponent, expected a non-negative integer"},
        {"bins a string", "get_waveform", Json{{"path", "/a.mp3"}, {"bins", "2000"}},
         bins_type + "a string, expected a non-negative integer"},
        {"bins a boolean", "get_waveform", Json{{"path", "/a.mp3"}, {"bins", true}},
         bins_type + "a boolean, expected a non-negative integer"},
        {"analyze without path", "analyze_track", Json::object(),
         "invalid args `path` for command `analyze_track`: command analyze_track missing required key path"},
        {"analyze, path a list", "analyze_track", Json{{"path", Json::array()}},
         "invalid args `path` for command `analyze_track`: invalid type: found an array, expected a string"},
        {"analyze, path an object", "analyze_track", Json{{"path", Json::object()}},
         "invalid args `path` for command `analyze_track`: invalid type: found an object, expected a string"},
        {"analyze, arguments not an object", "analyze_track", Json::array({"/a.mp3"}),
         "invalid args `path` for command `analyze_track`: command analyze_track missing required key path"},
    };
    Stub stub;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(error_of(stub.call(c.command, c.args)), c.text);
    }
    EXPECT_EQ(stub.analyses.load(), 0) << "a refused call starts no analysis";
}

// 18446744073709551615 is 2^64 − 1. The stub records bins to show that the count reaches the
// analyser without narrowing, and it returns no peaks so none are allocated.
TEST(DispatchTest, LargestCountIsAccepted) {
    Stub stub;
    std::uint64_t seen = 0;
    stub.environment.waveform = [&](std::string_view,
                                    std::uint64_t bins) -> std::expected<WaveformPeaks, AnalysisError> {
        seen = bins;
        return WaveformPeaks{};
    };
    const auto reply = stub.call("get_waveform", Json::parse(R"({"path": "/a.mp3", "bins": 18446744073709551615})"));
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(seen, std::numeric_limits<std::uint64_t>::max());
}

TEST(DispatchTest, GreetAnswersAtOnceWithTheNameUnchanged) {
    Stub stub;
    // The names include an empty one and one with quotes and markup. After JSON decoding, the
    // reply must start with "Hello, " + name + "!" exactly as given.
    for (const std::string name : {"Ana", "", "Zoë \"quoted\" </script>"}) {
        SCOPED_TRACE(name);
        Call c;
        EXPECT_TRUE(dispatch_with(stub.environment, c.make("greet", Json{{"name", name}})));
        // A zero wait that is already ready shows the reply was sent before dispatch_with
        // returned.
        ASSERT_EQ(c.reply.wait_for(std::chrono::seconds(0)), std::future_status::ready)
            << "answered on the calling thread";
        const auto reply = c.reply.get();
        EXPECT_TRUE(reply.ok);
        const auto text = Json::parse(reply.json).get<std::string>();
        EXPECT_TRUE(text.starts_with("Hello, " + name + "!")) << text;
    }
}

TEST(AnalysisCommandsTest, OutcomesBecomeReplies) {
    Stub stub;
    struct Case {
        const char* label;
        std::string command;
        std::string path;
        bool ok;
        std::string json;
    };
    // Failures carry the prefix "Waveform generation failed: " or "Analysis failed: " before the
    // AnalysisError text, and an exception from either analyser becomes "Thread panicked". The
    // last case shows the runtime still serves after a fault.
    const std::vector<Case> cases{
        {"waveform", "get_waveform", "/a.mp3", true, "[0.5,0.5,0.5]"},
        {"key", "analyze_track", "/a.mp3", true, "\"A Minor\""},
        {"waveform error", "get_waveform", "/missing.mp3", false,
         "\"Waveform generation failed: No such file or directory (os error 2)\""},
        {"key error", "analyze_track", "/missing.mp3", false,
         "\"Analysis failed: No such file or directory (os error 2)\""},
        {"waveform fault", "get_waveform", "/fault.mp3", false, "\"Thread panicked\""},
        {"key fault", "analyze_track", "/fault.mp3", false, "\"Thread panicked\""},
        {"served again after a fault", "get_waveform", "/a.mp3", true, "[0.5,0.5,0.5]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Both commands get the same object, so analyze_track must accept the extra bins key; bins
        // 3 gives three peaks of 0.5.
        const auto reply = stub.call(c.command, Json{{"path", c.path}, {"bins", 3}});
        EXPECT_EQ(reply.ok, c.ok);
        EXPECT_EQ(reply.json, c.json);
    }
}

TEST(AnalysisCommandsTest, WaveformsAreWrittenAsShortestFloats) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each float is written in the shortest form that reads back as the same float: 0.1f as 0.1,
    // 1.0f as 1, exponents as e-07 or e+38, and NaN or infinities as null.
    EXPECT_EQ(waveform_json({0.1f, 1.0f, nan, inf, -inf, 1e-7f, 0.0f, 0.33333334f, 3.4028235e38f}),
              "[0.1,1,null,null,null,1e-07,0,0.33333334,3.4028235e+38]");
    EXPECT_EQ(waveform_json({}), "[]");
    // Round trip: each value is parsed as a double, narrowed to float and compared with the
    // original, including the smallest normal float and 65504.
    for (const float value : {0.1f, 0.7f, 1.17549435e-38f, 0.123456789f, 65504.0f}) {
        SCOPED_TRACE(value);
        const auto parsed = Json::parse(waveform_json({value}));
        EXPECT_EQ(static_cast<float>(parsed[0].get<double>()), value) << "reads back as the same float";
    }
}

TEST(AnalysisCommandsTest, OverlappingAnalysesRunSideBySideUpToTheWorkers) {
    constexpr int workers = 3;
    shell::TaskRuntime runtime(workers);
    std::mutex mutex;
    std::condition_variable changed;
    // running counts analyses inside the stub and most keeps its peak; both change only under the
    // mutex.
    int running = 0, most = 0;
    bool release = false;
    // The latch opens once all three workers are inside an analysis at the same time.
    std::latch all_busy(workers);
    CommandEnvironment environment{&runtime, nullptr, nullptr};
    environment.waveform = [&](std::string_view, std::uint64_t) -> std::expected<WaveformPeaks, AnalysisError> {
        std::unique_lock lock(mutex);
        most = std::max(most, ++running);
        if (running <= workers) all_busy.count_down();
        // Each analysis holds its worker until release is set; the predicate guards against
        // spurious wakeups.
        changed.wait(lock, [&] { return release; });
        --running;
        return WaveformPeaks{1.0f};
    };
    environment.key = [](std::string_view) -> std::expected<KeyName, AnalysisError> { return KeyName("C Major"); };

    // Five calls on three workers, so two must wait in the queue.
    std::vector<Call> calls(workers + 2);
    for (auto& c : calls)
        EXPECT_TRUE(dispatch_with(environment, c.make("get_waveform", Json{{"path", "/long.mp3"}, {"bins", 1}})));
    all_busy.wait();  // every worker holds an analysis
    // No call, running or queued, may have replied while the analyses are held.
    for (auto& c : calls) EXPECT_EQ(c.reply.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    Call hello;
    // greet is answered at once although every worker is busy.
    EXPECT_TRUE(dispatch_with(environment, hello.make("greet", Json{{"name", "busy"}})));
    EXPECT_EQ(hello.reply.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "greet needs no worker";

    {
        // release is set under the mutex so a worker between its check and its wait cannot miss
        // the notify.
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    // Each reply is "[1]", from the single 1.0f peak, and each channel was used exactly once.
    for (auto& c : calls) {
        const auto reply = c.reply.get();
        EXPECT_EQ(reply.json, "[1]");
        EXPECT_EQ(c.replies->load(), 1);
    }
    // A peak equal to workers shows that all three ran side by side and no fourth one started
    // before release.
    EXPECT_EQ(most, workers) << "no more analyses at once than workers";
}

}  // namespace
}  // namespace tarnelle
