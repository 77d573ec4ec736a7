/*
 * Holds the command bodies. Each reads its named arguments with read_arg and replies with the
 * refusal text when one cannot be read. The two analyses pass their work to
 * run_on_analysis_thread, and reply_for turns the resulting outcome into a reply. dispatch_with
 * picks a body by name: it answers greet inline and spawns the analyses on the environment's
 * runtime, moving the call into the task so that the task alone sends the reply. waveform_json
 * renders the peaks for a successful waveform reply.
 */
#include "commands.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "command_args.hpp"

namespace tarnelle {

using shell::CommandCall;
using shell::CommandReply;
using shell::read_arg;

std::string greeting_for(std::string_view name) {
    return "Hello, " + std::string(name) + "! Tarnelle's native side greets you.";
}

void greet(CommandCall call) {
    auto name = read_arg<std::string>(call.args, "greet", "name");
    if (!name) {
        call.reply.send(CommandReply::failure(name.error()));
        return;
    }
    call.reply.send(CommandReply::success(greeting_for(*name)));
}

std::string waveform_json(const WaveformPeaks& peaks) {
    std::string out;
    // About 12 characters a value plus the two brackets; this only saves reallocations and is not
    // a limit.
    out.reserve(peaks.size() * 12 + 2);
    out.push_back('[');
    char buffer[32];
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        if (i > 0) out.push_back(',');
        // NaN and the infinities have no JSON number form, so each becomes null and keeps the
        // array's positions aligned with the peaks.
        if (!std::isfinite(peaks[i])) {
            out += "null";
            continue;
        }
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, peaks[i]);
        out.append(buffer, ec == std::errc() ? end : buffer);
    }
    out.push_back(']');
    return out;
}

namespace {

// How an analysis thread ended.
template <class T>
struct ThreadOutcome {
    std::optional<std::expected<T, std::string>> result;  // empty: the thread faulted
};

// Runs the work on a thread of its own and waits for it; the thread turns an
// analysis error into its text and reports a fault on standard error, as an
// unhandled fault of a thread would be.
template <class T, class Work>
std::expected<ThreadOutcome<T>, std::string> run_on_analysis_thread(Work work) {
    // The outcome lives on this stack and the thread captures it by reference, so the join must
    // come before the outcome is read or returned.
    ThreadOutcome<T> outcome;
    try {
        std::thread thread([&outcome, work = std::move(work)]() mutable {
            try {
                auto result = work();
                // An analysis error is carried out of the thread as its message() text, so only
                // values cross back to the waiting caller.
                if (result)
                    outcome.result.emplace(std::move(*result));
                else
                    outcome.result.emplace(std::unexpected(result.error().message()));
            } catch (const std::exception& fault) {
                // Catching here keeps an exception from leaving the thread function, which would
                // call std::terminate. The result stays empty, and reply_for reports it as "Thread
                // panicked".
                std::fprintf(stderr, "thread '<unnamed>' faulted:\n%s\n", fault.what());
            } catch (...) {
                std::fprintf(stderr, "thread '<unnamed>' faulted\n");
            }
        });
        thread.join();
    } catch (const std::system_error& error) {
        return std::unexpected(std::string("failed to spawn thread: ") + error.what());
    }
    return outcome;
}

template <class T>
CommandReply reply_for(const std::expected<ThreadOutcome<T>, std::string>& outcome, std::string_view prefix,
                       const std::function<CommandReply(const T&)>& success) {
    // The three layers are checked outermost first: no thread, then a faulted thread, then an
    // analysis error with the command's prefix. A key error "no audio" becomes "Analysis failed:
    // no audio".
    if (!outcome) return CommandReply::failure(outcome.error());
    if (!outcome->result) return CommandReply::failure("Thread panicked");
    if (!*outcome->result) return CommandReply::failure(std::string(prefix) + outcome->result->error());
    return success(**outcome->result);
}

}  // namespace

void get_waveform(const CommandEnvironment& environment, CommandCall call) {
    auto path = read_arg<std::string>(call.args, "get_waveform", "path");
    // A missing argument replies at once and ends the body; void(...) lets the send expression be
    // returned from a void function.
    if (!path) return void(call.reply.send(CommandReply::failure(path.error())));
    auto bins = read_arg<std::uint64_t>(call.args, "get_waveform", "bins");
    if (!bins) return void(call.reply.send(CommandReply::failure(bins.error())));
    auto outcome = run_on_analysis_thread<WaveformPeaks>(
        [&compute = environment.waveform, path = std::move(*path), bins = *bins] { return compute(path, bins); });
    call.reply.send(reply_for<WaveformPeaks>(outcome, "Waveform generation failed: ", [](const WaveformPeaks& peaks) {
        return CommandReply::success_text(waveform_json(peaks));
    }));
}

void analyze_track(const CommandEnvironment& environment, CommandCall call) {
    auto path = read_arg<std::string>(call.args, "analyze_track", "path");
    if (!path) return void(call.reply.send(CommandReply::failure(path.error())));
    auto outcome =
        run_on_analysis_thread<KeyName>([&detect = environment.key, path = std::move(*path)] { return detect(path); });
    call.reply.send(reply_for<KeyName>(
        outcome, "Analysis failed: ", [](const KeyName& key) { return CommandReply::success(key); }));
}

bool dispatch_with(const CommandEnvironment& environment, CommandCall call) {
    const std::string_view name = call.name;
    using Body = void (*)(const CommandEnvironment&, CommandCall);
    Body body = nullptr;
    if (name == "analyze_track")
        body = &analyze_track;
    else if (name == "get_waveform")
        body = &get_waveform;
    else if (name == "greet") {
        // greet is answered on the caller's thread before dispatch returns, without going through
        // the runtime.
        greet(std::move(call));
        return true;
    } else {
        // False only means the name is not handled here, so the caller can refuse it.
        return false;
    }
    // Nobody waits for the task; its body sends the reply. A runtime that has
    // shut down drops the task, and the call's channel answers it as unanswered.
    (void)environment.runtime->spawn(
        [&environment, body, call = std::move(call)]() mutable { body(environment, std::move(call)); });
    // The call counts as taken once the task is spawned, although its reply comes later. The task
    // holds the environment by reference, so the environment must outlive the task.
    return true;
}

}  // namespace tarnelle
