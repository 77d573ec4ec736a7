/*
 * Supplies the production command environment, built from the global runtime and the real
 * analyses, and routes dispatch_command through it.
 */
#include "commands.hpp"

namespace tarnelle {

const CommandEnvironment& default_command_environment() {
    // A function-local static is built once and lives until exit, so spawned tasks may keep
    // references to it.
    static const CommandEnvironment environment{
        &shell::TaskRuntime::global(),
        [](std::string_view path, std::uint64_t bins) { return compute_waveform(path, bins); },
        [](std::string_view path) { return detect_track_key(path); },
    };
    return environment;
}

bool dispatch_command(shell::CommandCall call) { return dispatch_with(default_command_environment(), std::move(call)); }

}  // namespace tarnelle
