// Start-up: the process entry's body and the failures that end start-up.
//
// run assembles the shell (three plugins, dispatch_command), builds the
// application definition on a thread with an 8 MiB stack that it joins at
// once, builds the application and runs its event loop, which ends the
// process (exit code 0 when the window is closed). Start-up failures write
// their report to standard error and end with exit code 101:
//  1. the definition thread cannot be started;
//  2. the definition thread faulted (the process ends at once, after a fixed line);
//  3. the shell cannot build or run the application.
// Failures 1 and 3 throw StartupFault, which guarded_main turns into 101.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <system_error>

#include "desktop_shell.hpp"
#include "tarnelle/config/app_definition.hpp"

namespace tarnelle {

inline constexpr std::size_t DEFINITION_THREAD_STACK_BYTES = 8'388'608;
inline constexpr char DEFINITION_THREAD_NAME[] = "building tarnelle app definition";
inline constexpr char DEFINITION_FAULT_LINE[] =
    "the desktop shell's application definition faulted while it was being built";
inline constexpr char RUN_FAILURE_TEXT[] = "error while running the desktop shell application";

// A start-up failure whose report is already on standard error.
class StartupFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ThreadSpec {
    std::string name;
    std::size_t stack_bytes = 0;
};

// A started operating-system thread; join() waits for it to end.
class OsThread {
public:
    explicit OsThread(pthread_t thread) : thread_(thread) {}
    void join();

private:
    pthread_t thread_;
};

using ThreadStarter = std::function<std::expected<OsThread, std::error_code>(const ThreadSpec&, std::function<void()>)>;

[[nodiscard]] std::expected<OsThread, std::error_code> start_os_thread(const ThreadSpec& spec,
                                                                       std::function<void()> body);

// The body of the definition thread.
[[nodiscard]] AppDefinition definition_thread_body(AssetTable assets);

// What tests may replace in run; the program itself uses the defaults.
struct StartupSeam {
    ThreadStarter start_thread = start_os_thread;
    std::function<AppDefinition(AssetTable)> build_definition = definition_thread_body;
    // Empty: the system's web view.
    std::function<std::unique_ptr<shell::WebPlatform>()> make_platform;
};

// Start-up up to the built application (steps before the event loop); throws
// StartupFault after reporting failures 1 and 3, ends the process on failure 2.
[[nodiscard]] shell::ShellApp start_application(const StartupSeam& seam);

// "thread '<name>' faulted at <file>:<line>:" and the message, on standard error.
void write_fault_report(std::string_view thread, std::string_view message, const char* file, int line);

// "<system's text> (os error <n>)".
[[nodiscard]] std::string os_error_text(const std::error_code& error);

[[noreturn]] void run();
[[noreturn]] void run_with(const StartupSeam& seam);
void app_main();

// Runs the body; a StartupFault or any other fault out of it gives 101.
[[nodiscard]] int guarded_main(const std::function<void()>& body);

}  // namespace tarnelle
