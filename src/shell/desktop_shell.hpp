// The desktop shell: an application builder (plugins, command handler, the
// run's call key) that becomes the application from a definition, whose
// event loop owns the window and its web view for the rest of the process.
//
// Plugins keep registration order; registering a name that is present
// removes the old plugin first. build() consumes the builder; run() enters the
// event loop on the calling thread and ends the process with the loop's exit
// code, without waiting for task workers still busy.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_scheme.hpp"
#include "asset_scheme.hpp"
#include "call_key.hpp"
#include "command_bridge.hpp"
#include "plugin.hpp"
#include "web_platform.hpp"

namespace tarnelle::shell {

// The schemes the page and the local files it fetches are served under.
struct PageSchemes {
    std::string app;         // the page's own files
    std::string app_origin;  // the page's origin, under `app`
    std::string asset;       // local files
};

// What the application is built from.
struct ShellDefinition {
    std::string identifier;  // reverse-domain: names the web view's profile folder
    PageSchemes schemes;
    std::vector<WindowSpec> windows;
    std::string csp;
    std::vector<std::string> asset_allowed_paths;
    std::optional<WindowIcon> icon;
    std::shared_ptr<AssetProvider> assets;
    Authorize authorize;
    PluginScopeOf scope_of;
};

struct ShellError {
    std::string message;
};

class ShellApp;

class ShellBuilder {
public:
    ShellBuilder();  // with a default handler that takes no command, and a fresh call key

    ShellBuilder& plugin(std::unique_ptr<Plugin> plugin);
    ShellBuilder& invoke_handler(CommandHandler handler);

    [[nodiscard]] const PluginList& plugins() const { return plugins_; }
    [[nodiscard]] const CallKey& call_key() const { return key_; }

    // Tests stand a platform of their own in for the system's.
    ShellBuilder& platform(std::unique_ptr<WebPlatform> platform);

    [[nodiscard]] std::expected<ShellApp, ShellError> build(ShellDefinition definition) &&;

private:
    CallKey key_;
    PluginList plugins_;
    CommandHandler handler_;
    std::unique_ptr<WebPlatform> platform_;
};

class ShellApp {
public:
    ShellApp(ShellApp&&) noexcept;
    ShellApp& operator=(ShellApp&&) noexcept;
    ~ShellApp();

    // Opens the windows and runs the event loop, then ends the process with
    // the loop's exit code. Returns only when the windows cannot be opened.
    [[nodiscard]] ShellError run();

    // Opens the windows; run_loop() then runs until they are closed.
    [[nodiscard]] std::expected<void, ShellError> open_windows();
    [[nodiscard]] int run_loop();

    [[nodiscard]] CommandBridge& bridge();
    [[nodiscard]] WebPlatform& platform();
    [[nodiscard]] std::optional<std::thread::id> main_thread() const;

    static constexpr const char* FILE_DROP_EVENT = "file-drop";

private:
    friend class ShellBuilder;
    struct State;
    explicit ShellApp(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The script that hands the run's key to the bridge script (kept out of the
// three page scripts, whose digests are fixed when the program is built).
[[nodiscard]] std::string call_key_script(const CallKey& key);

}  // namespace tarnelle::shell
