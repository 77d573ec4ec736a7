/*
 * Starts and runs the desktop application. start_application registers plugins and the command
 * handler on a ShellBuilder, builds the AppDefinition on a named thread with a large stack, waits
 * for it, and then builds the shell from the result. run_with runs the app and treats any return
 * as fatal. Faults are written to standard error in one format and end with status 101, either
 * through StartupFault caught by guarded_main or, when the definition fails, through _Exit
 * directly.
 */
#include "startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "commands.hpp"
#include "shell_definition.hpp"
#include "desktop_shell.hpp"
#include "plugins.hpp"

namespace tarnelle {

void OsThread::join() { pthread_join(thread_, nullptr); }

// Each pthread failure comes back as an error code in the system category, and the attribute
// object is destroyed on every path after a successful init.
std::expected<OsThread, std::error_code> start_os_thread(const ThreadSpec& spec, std::function<void()> body) {
    struct Start {
        std::string name;
        std::function<void()> body;
    };
    pthread_attr_t attributes;
    if (const int rc = pthread_attr_init(&attributes); rc != 0)
        return std::unexpected(std::error_code(rc, std::system_category()));
    if (const int rc = pthread_attr_setstacksize(&attributes, spec.stack_bytes); rc != 0) {
        pthread_attr_destroy(&attributes);
        return std::unexpected(std::error_code(rc, std::system_category()));
    }
    // Name and body move to the heap so they outlive this call; the new thread takes them over.
    auto start = std::make_unique<Start>(Start{spec.name, std::move(body)});
    pthread_t thread{};
    const int rc = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            // Adopting the pointer first frees Start when the thread function returns. Truncating
            // the name keeps pthread_setname_np from failing on a name too long for it.
            std::unique_ptr<Start> owned(static_cast<Start*>(data));
            // The system keeps 15 bytes of a thread's name.
            pthread_setname_np(pthread_self(), owned->name.substr(0, 15).c_str());
            owned->body();
            return nullptr;
        },
        start.get());
    pthread_attr_destroy(&attributes);
    // If the create fails, start still owns the Start and frees it here; ownership is released
    // only after a successful create, so Start is freed exactly once.
    if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
    (void)start.release();  // the thread owns it now
    return OsThread(thread);
}

AppDefinition definition_thread_body(AssetTable assets) { return build_app_definition(std::move(assets)); }

void write_fault_report(std::string_view thread, std::string_view message, const char* file, int line) {
    std::fprintf(stderr, "thread '%.*s' faulted at %s:%d:\n%.*s\n", static_cast<int>(thread.size()), thread.data(),
                 file, line, static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
}

std::string os_error_text(const std::error_code& error) {
    // An error code of 12 on Linux gives "Cannot allocate memory (os error 12)".
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

namespace {
// Reports first, then throws, so guarded_main can return 101 without writing a second report.
[[noreturn]] void fail(std::string message, int line) {
    write_fault_report("main", message, __FILE__, line);
    throw StartupFault(std::move(message));
}
}  // namespace

shell::ShellApp start_application(const StartupSeam& seam) {
    shell::ShellBuilder builder;
    if (seam.make_platform) builder.platform(seam.make_platform());
    builder.plugin(std::make_unique<shell::LinkOpener>(true, opener_url_check()));
    builder.plugin(std::make_unique<shell::SystemDialogs>());
    builder.plugin(std::make_unique<shell::FileSystemCommands>());
    // Every command invoke from the pages goes to dispatch_command.
    builder.invoke_handler(&dispatch_command);

    const ThreadSpec spec{DEFINITION_THREAD_NAME, DEFINITION_THREAD_STACK_BYTES};
    AssetTable assets = embedded_asset_table();
    std::optional<AppDefinition> definition;
    // The body captures assets and definition by reference, which holds only because the thread is
    // joined before either is used again.
    auto thread = seam.start_thread(spec, [&] {
        try {
            // Exceptions are caught inside the thread, so they are reported under the definition
            // thread's name and leave definition empty instead of ending the process through
            // terminate.
            definition.emplace(seam.build_definition(std::move(assets)));
        } catch (const std::exception& fault) {
            write_fault_report(DEFINITION_THREAD_NAME, fault.what(), __FILE__, __LINE__);
        } catch (...) {
            write_fault_report(DEFINITION_THREAD_NAME, "a fault that carries no message", __FILE__, __LINE__);
        }
    });
    if (!thread) fail("unable to create thread with 8MiB stack: " + os_error_text(thread.error()), __LINE__);
    thread->join();
    // After the join, an empty definition means the build faulted and was already reported. _Exit
    // ends the process at once with 101, without running destructors or atexit handlers.
    if (!definition) {
        std::fprintf(stderr, "%s\n", DEFINITION_FAULT_LINE);
        std::fflush(stderr);
        std::_Exit(101);
    }

    // The builder is consumed by build, and the definition moves into the shell definition, which
    // keeps it alive.
    auto app = std::move(builder).build(to_shell_definition(std::move(*definition)));
    if (!app) fail(std::string(RUN_FAILURE_TEXT) + ": " + app.error().message, __LINE__);
    return std::move(*app);
}

void run_with(const StartupSeam& seam) {
    shell::ShellApp app = start_application(seam);
    const shell::ShellError error = app.run();  // returns only when it could not run
    // Reaching this line means run returned, so it is always reported as a failure.
    fail(std::string(RUN_FAILURE_TEXT) + ": " + error.message, __LINE__);
}

void run() { run_with(StartupSeam{}); }

void app_main() { run(); }

// StartupFault was already reported by fail, so only other std::exception faults are reported
// here; both paths return 101, and a normal return gives 0.
int guarded_main(const std::function<void()>& body) {
    try {
        body();
        return 0;
    } catch (const StartupFault&) {
        return 101;
    } catch (const std::exception& fault) {
        write_fault_report("main", fault.what(), __FILE__, __LINE__);
        return 101;
    }
}

}  // namespace tarnelle
