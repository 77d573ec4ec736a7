// Plugins: named groups of page commands ("plugin:<name>|<command>") that run
// after the permission check, plus the desktop services they reach the system
// through. Plugins run on the main thread; a service may answer later, on the
// main thread too.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command.hpp"

namespace tarnelle::shell {

// A plugin's scope: the JSON entries it checks an argument (a path, an
// address) against.
struct ScopeLists {
    std::vector<Json> allow;
    std::vector<Json> deny;
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct FileDialogRequest {
    std::optional<std::string> title;
    std::vector<FileFilter> filters;
    std::optional<std::string> default_path;
    bool multiple = false;
    bool directory = false;
};

enum class MessageButtons { ok, ok_cancel, yes_no };
enum class MessageKind { info, warning, error };

struct MessageRequest {
    std::string message;
    std::optional<std::string> title;
    MessageKind kind = MessageKind::info;
    MessageButtons buttons = MessageButtons::ok;
    std::optional<std::string> ok_label;
    std::optional<std::string> cancel_label;
};

// What the system offers the plugins; the platform layer implements it.
class DesktopServices {
public:
    virtual ~DesktopServices() = default;
    // Chosen paths, or nothing when the user cancels.
    virtual void choose_files(FileDialogRequest request,
                              std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
    virtual void choose_save_path(FileDialogRequest request, std::function<void(std::optional<std::string>)> done) = 0;
    // True when the user accepted (OK or Yes).
    virtual void show_message(MessageRequest request, std::function<void(bool)> done) = 0;
    // Hands a URI to the system's default handler, without a shell.
    [[nodiscard]] virtual std::expected<void, std::string> launch_uri(const std::string& uri) = 0;
    [[nodiscard]] virtual std::expected<void, std::string> reveal_path(const std::string& path) = 0;
};

struct PluginCall {
    std::string command;  // after the "|"
    std::string full_name;
    CommandArgs args;
    ReplyChannel reply;
    ScopeLists scope;  // the plugin's global scope
    std::vector<Json> command_scopes;
    DesktopServices* desktop = nullptr;
};

class Plugin {
public:
    virtual ~Plugin() = default;
    [[nodiscard]] virtual std::string_view name() const = 0;
    // A script the plugin adds to every page, if any.
    [[nodiscard]] virtual std::optional<std::string_view> page_script() const { return std::nullopt; }
    // False when the plugin has no such command; the bridge then refuses the call.
    virtual bool handle(PluginCall call) = 0;
};

using PluginList = std::vector<std::unique_ptr<Plugin>>;

}  // namespace tarnelle::shell
