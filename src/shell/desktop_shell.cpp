/*
 * Builds the application from a ShellDefinition and runs it. ShellBuilder collects the plugins,
 * the command handler and an optional platform. build validates the definition, initialises the
 * platform and packs everything into a ShellApp::State. open_windows then wires each window's page
 * to that shared State: scheme handlers serve page and asset files, scripts inject the call key
 * and the bridge, and page messages, new documents and file drops are passed to the CommandBridge.
 * run chains open_windows and run_loop, then ends the process.
 */
#include "desktop_shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "page_channel.hpp"
#include "page_scripts.hpp"

namespace tarnelle::shell {

// The property is non-writable and non-enumerable but configurable, so page code cannot overwrite
// it while the bridge script can still delete it.
std::string call_key_script(const CallKey& key) {
    // The key is 32 hex digits: nothing in it can end the string literal.
    return std::string("Object.defineProperty(window, '") + CALL_KEY_HOLDER_NAME + "', { value: '" + key.text() +
           "', configurable: true, enumerable: false, writable: false });";
}

// The default handler returns false for every call, so app commands are answered "not found" until
// invoke_handler replaces it.
ShellBuilder::ShellBuilder() : key_(CallKey::generate()), handler_([](CommandCall) { return false; }) {}

ShellBuilder& ShellBuilder::plugin(std::unique_ptr<Plugin> plugin) {
    // Erasing before the push means a later plugin with the same name replaces the earlier one and
    // moves to the end of the list.
    std::erase_if(plugins_, [&](const std::unique_ptr<Plugin>& p) { return p->name() == plugin->name(); });
    plugins_.push_back(std::move(plugin));
    return *this;
}

ShellBuilder& ShellBuilder::invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

ShellBuilder& ShellBuilder::platform(std::unique_ptr<WebPlatform> platform) {
    platform_ = std::move(platform);
    return *this;
}

// Held by unique_ptr so its address stays fixed when ShellApp is moved; the page callbacks capture
// a raw State pointer.
struct ShellApp::State {
    ShellDefinition definition;
    std::unique_ptr<WebPlatform> platform;
    std::unique_ptr<CommandBridge> bridge;
    PathScope asset_scope;
    mutable std::mutex main_thread_lock;
    std::optional<std::thread::id> main_thread;
};

namespace {
std::string local_prefix(const PageSchemes& schemes) { return schemes.app_origin + "/"; }
}  // namespace

// All checks run before the platform is initialised, so a bad definition touches nothing. Labels
// must be non-empty and unique, compared pairwise. Any window URL containing "://" is refused, so
// each window starts on one of the program's own pages.
std::expected<ShellApp, ShellError> ShellBuilder::build(ShellDefinition definition) && {
    if (definition.windows.empty()) return std::unexpected(ShellError{"the definition has no window"});
    for (std::size_t i = 0; i < definition.windows.size(); ++i) {
        const auto& window = definition.windows[i];
        if (window.label.empty()) return std::unexpected(ShellError{"a window has no label"});
        for (std::size_t j = 0; j < i; ++j)
            if (definition.windows[j].label == window.label)
                return std::unexpected(ShellError{"two windows have the label " + window.label});
        if (window.url.find("://") != std::string::npos)
            return std::unexpected(
                ShellError{"window " + window.label + " must show one of the program's pages, not " + window.url});
    }
    if (!definition.assets) return std::unexpected(ShellError{"the definition has no page files"});
    const PageSchemes& schemes = definition.schemes;
    if (schemes.app.empty() || schemes.app_origin.empty() || schemes.asset.empty())
        return std::unexpected(ShellError{"the definition names no schemes"});

    // Without a platform injected through platform(), the system's platform is made here.
    if (!platform_) platform_ = make_system_platform();
    if (auto ready = platform_->initialise(); !ready) return std::unexpected(ShellError{ready.error()});

    auto state = std::make_unique<ShellApp::State>();
    state->asset_scope = PathScope(definition.asset_allowed_paths);
    // The bridge gets the desktop services as a pointer into the platform, which State owns
    // alongside it.
    BridgeSettings settings{local_prefix(schemes), definition.authorize, definition.scope_of};
    state->bridge = std::make_unique<CommandBridge>(std::move(key_), std::move(settings), std::move(plugins_),
                                                    std::move(handler_), &platform_->desktop());
    state->platform = std::move(platform_);
    state->definition = std::move(definition);
    // setup runs after the definition has moved into State, on the same provider that the page
    // requests later use.
    state->definition.assets->setup();
    return ShellApp(std::move(state));
}

ShellApp::ShellApp(std::unique_ptr<State> state) : state_(std::move(state)) {}
ShellApp::ShellApp(ShellApp&&) noexcept = default;
ShellApp& ShellApp::operator=(ShellApp&&) noexcept = default;
ShellApp::~ShellApp() = default;

CommandBridge& ShellApp::bridge() { return *state_->bridge; }
WebPlatform& ShellApp::platform() { return *state_->platform; }

// Guarded by the mutex because open_windows writes the id while other threads may read it.
std::optional<std::thread::id> ShellApp::main_thread() const {
    std::lock_guard lock(state_->main_thread_lock);
    return state_->main_thread;
}

namespace {
void emit_file_drop(CommandBridge& bridge, std::vector<std::string> paths, double x, double y) {
    bridge.emit(ShellApp::FILE_DROP_EVENT, Json{{"paths", std::move(paths)}, {"position", {{"x", x}, {"y", y}}}});
}
}  // namespace

// Records the calling thread as the main thread before anything opens. Each window gets its own
// PageSetup but all share State. A failure on one window returns at once and leaves the earlier
// windows open.
std::expected<void, ShellError> ShellApp::open_windows() {
    {
        std::lock_guard lock(state_->main_thread_lock);
        state_->main_thread = std::this_thread::get_id();
    }
    State* state = state_.get();
    const PageSchemes& schemes = state->definition.schemes;
    for (const auto& window : state->definition.windows) {
        PageSetup page;
        page.profile_name = state->definition.identifier;
        std::string url = window.url;
        while (!url.empty() && url.front() == '/') url.erase(url.begin());
        page.start_url = local_prefix(schemes) + url;
        // allowed_prefix is the same string the bridge uses as local_origin_prefix, so both sides
        // agree on what counts as local.
        page.allowed_prefix = local_prefix(schemes);
        page.app_scheme = schemes.app;
        page.asset_scheme = schemes.asset;
        page.serve_app = [state](const SchemeRequest& request) {
            return serve_app_request(*state->definition.assets, state->definition.csp, request.url);
        };
        page.serve_asset = [state](const SchemeRequest& request) {
            return serve_local_file(AssetRequest{request.url, request.method, request.range, request.origin},
                                    state->asset_scope, state->definition.schemes.app_origin);
        };
        // The key script is listed before the bridge script that takes the key away, followed by
        // each plugin's optional script.
        page.scripts.push_back(call_key_script(state->bridge->key()));
        page.scripts.emplace_back(page_scripts::bridge);
        for (const auto& plugin : state->bridge->plugins())
            if (const auto script = plugin->page_script()) page.scripts.emplace_back(*script);
        page.message_handler = MESSAGE_HANDLER_NAME;
        // window_label is set from the window's label, and webview_label is left empty.
        page.on_message = [state, label = window.label](std::string message, std::string page_url,
                                                        std::shared_ptr<PageSink> sink) {
            state->bridge->receive(message, CallContext{label, std::nullopt, std::move(page_url)}, sink);
        };
        page.on_new_document = [state](const std::shared_ptr<PageSink>& sink) {
            state->bridge->forget_listeners_of(sink);
        };
        // File drops are wired only for windows with drag_drop_enabled. They reach listeners as
        // FILE_DROP_EVENT with the paths and an {x, y} position.
        if (window.drag_drop_enabled) {
            page.on_file_drop = [state](std::vector<std::string> paths, double x, double y) {
                emit_file_drop(*state->bridge, std::move(paths), x, y);
            };
        }
        if (auto opened = state->platform->open_window(window, state->definition.icon, std::move(page)); !opened)
            return std::unexpected(ShellError{opened.error()});
    }
    return {};
}

int ShellApp::run_loop() { return state_->platform->run_loop(); }

// Returns only the error from opening windows. After the loop, stdout and stderr are flushed by
// hand because _Exit skips the normal exit-time flushing and destructors.
ShellError ShellApp::run() {
    if (auto opened = open_windows(); !opened) return opened.error();
    const int code = run_loop();
    std::fflush(stdout);
    std::fflush(stderr);
    // Workers busy with an analysis are not waited for.
    std::_Exit(code);
}

}  // namespace tarnelle::shell
