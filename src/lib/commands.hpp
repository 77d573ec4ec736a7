// The program's command handler and its three commands.
//
// dispatch_command recognises get_waveform, analyze_track and greet by exact
// name. greet is answered at once, on the calling thread. The two analyses
// are spawned as tasks on the TaskRuntime, whose worker runs the body: read
// the arguments, run the analysis on a thread of its own, wait for it, reply.
// Failure replies are JSON strings: the argument refusals, "Waveform
// generation failed: ..." / "Analysis failed: ..." with the analysis error,
// or "Thread panicked" when the analysis faulted. Any other name is not
// taken (false) and left to the bridge to refuse.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "analysis.hpp"
#include "command.hpp"
#include "task_runtime.hpp"

namespace tarnelle {

// What the commands run; tests put stand-ins in for the real analysis.
struct CommandEnvironment {
    shell::TaskRuntime* runtime = nullptr;
    std::function<std::expected<WaveformPeaks, AnalysisError>(std::string_view path, std::uint64_t bins)> waveform;
    std::function<std::expected<KeyName, AnalysisError>(std::string_view path)> key;
};

// The real analyses on the process's runtime.
[[nodiscard]] const CommandEnvironment& default_command_environment();

[[nodiscard]] bool dispatch_command(shell::CommandCall call);
[[nodiscard]] bool dispatch_with(const CommandEnvironment& environment, shell::CommandCall call);

[[nodiscard]] std::string greeting_for(std::string_view name);
void greet(shell::CommandCall call);
void get_waveform(const CommandEnvironment& environment, shell::CommandCall call);
void analyze_track(const CommandEnvironment& environment, shell::CommandCall call);

// "[v,v,...]": each value the shortest text that reads back as the same
// float, null where a value is not finite.
[[nodiscard]] std::string waveform_json(const WaveformPeaks& peaks);

}  // namespace tarnelle
