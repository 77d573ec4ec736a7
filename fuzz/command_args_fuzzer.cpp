// The three commands on arbitrary arguments: the input is the JSON text of the
// call's arguments (or, when it is not JSON, a raw byte payload), sent to
// greet, get_waveform and analyze_track through the command handler. The
// analyses are stand-ins that echo the path, so any text reaches the replies.
// Each call must get exactly one reply, and every reply must be valid JSON of
// the expected shape: a refusal, a greeting, a key text or an array of peaks.
#include "commands.hpp"
#include "command.hpp"
#include "task_runtime.hpp"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

namespace {

using tarnelle::AnalysisError;
using tarnelle::AnalysisFault;
using tarnelle::KeyName;
using tarnelle::WaveformPeaks;
using tarnelle::shell::BytesPayload;
using tarnelle::shell::CommandCall;
using tarnelle::shell::CommandReply;
using tarnelle::shell::Json;
using tarnelle::shell::ReplyChannel;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

// The path's bytes read as floats, so that NaN, infinities and every other
// value reach the reply; bins 0 faults as the real analysis does.
std::expected<WaveformPeaks, AnalysisError> echo_waveform(std::string_view path, std::uint64_t bins) {
    if (bins == 0) {
        throw AnalysisFault("waveform of zero bins");
    }
    WaveformPeaks peaks(path.size() / sizeof(float));
    if (!peaks.empty()) {
        std::memcpy(peaks.data(), path.data(), peaks.size() * sizeof(float));
    }
    return peaks;
}

std::expected<KeyName, AnalysisError> echo_key(std::string_view path) {
    if (path.empty()) {
        return std::unexpected(AnalysisError("No such file or directory (os error 2)"));
    }
    return KeyName(path);
}

const tarnelle::CommandEnvironment& environment() {
    static tarnelle::shell::TaskRuntime runtime(1);
    static const tarnelle::CommandEnvironment instance{&runtime, echo_waveform, echo_key};
    return instance;
}

struct Replies {
    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;
    std::optional<CommandReply> reply;
};

CommandReply call(const std::string& name, const tarnelle::shell::CommandArgs& args) {
    Replies replies;
    {
        CommandCall command;
        command.name = name;
        command.args = args;
        command.reply = ReplyChannel(
            [&replies](CommandReply reply) {
                std::lock_guard lock(replies.mutex);
                ++replies.count;
                replies.reply = std::move(reply);
                replies.arrived.notify_all();
            },
            name);
        if (!tarnelle::dispatch_with(environment(), std::move(command))) {
            fail(name + " was not taken");
        }
    }
    std::unique_lock lock(replies.mutex);
    replies.arrived.wait(lock, [&] { return replies.count > 0; });
    if (replies.count != 1) {
        fail(name + " got " + std::to_string(replies.count) + " replies");
    }
    return *replies.reply;
}

Json parsed(const std::string& name, const CommandReply& reply) {
    Json value = Json::parse(reply.json, nullptr, false);
    if (value.is_discarded()) {
        fail(name + " replied with text that is not JSON: " + reply.json);
    }
    if (!reply.ok && !value.is_string()) {
        fail(name + " failed with something other than a string: " + reply.json);
    }
    return value;
}

void expect_refusal_or(const std::string& name, const Json& value, std::string_view other) {
    const auto text = value.get<std::string>();
    if (!text.starts_with("invalid args `") && text != other) {
        fail(name + " failed with an unexpected text: " + text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    tarnelle::shell::CommandArgs args;
    Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded()) {
        args = BytesPayload{std::vector<std::uint8_t>(data, data + size)};
    } else {
        args = std::move(json);
    }

    const auto greeting = call("greet", args);
    const Json greet_value = parsed("greet", greeting);
    if (greeting.ok) {
        if (!greet_value.is_string() || !greet_value.get<std::string>().starts_with("Hello, ")) {
            fail("greet replied without a greeting: " + greeting.json);
        }
    } else {
        expect_refusal_or("greet", greet_value, "");
    }

    const auto waveform = call("get_waveform", args);
    const Json waveform_value = parsed("get_waveform", waveform);
    if (waveform.ok) {
        if (!waveform_value.is_array()) {
            fail("get_waveform replied with something other than an array: " + waveform.json);
        }
        for (const auto& peak : waveform_value) {
            if (!peak.is_number() && !peak.is_null()) {
                fail("get_waveform replied with a peak that is not a number: " + waveform.json);
            }
        }
    } else {
        expect_refusal_or("get_waveform", waveform_value, "Thread panicked");
    }

    const auto key = call("analyze_track", args);
    const Json key_value = parsed("analyze_track", key);
    if (key.ok) {
        if (!key_value.is_string()) {
            fail("analyze_track replied with something other than a string: " + key.json);
        }
    } else {
        expect_refusal_or("analyze_track", key_value, "Analysis failed: No such file or directory (os error 2)");
    }
    return 0;
}
