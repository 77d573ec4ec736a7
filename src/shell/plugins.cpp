/*
 * Provides three built-in plugins. LinkOpener opens URLs and reveals paths, SystemDialogs asks the
 * desktop services for file and message dialogs, and FileSystemCommands runs a few file reads and
 * directory operations limited to the plugin's path scope. Each handle returns false for a command
 * it does not know, so the bridge answers "not found". It returns true once it has taken the
 * reply, whether by answering or refusing. Dialog answers arrive later through callbacks that keep
 * a copy of the reply channel, and line readers stay in open_line_readers_ between calls.
 */
#include "plugins.hpp"

#include <filesystem>
#include <system_error>

#include "asset_scheme.hpp"
#include "command_args.hpp"
#include "page_scripts.hpp"

namespace tarnelle::shell {

namespace {
void refuse(const ReplyChannel& reply, std::string_view text) { reply.send(CommandReply::failure(text)); }

// Returns true when the value is present; otherwise it sends the error text as a failure. Callers
// then return true, because the call has still been handled.
template <class T>
bool take(std::expected<T, std::string>& value, const ReplyChannel& reply) {
    if (value) return true;
    refuse(reply, value.error());
    return false;
}

// Accepts a single string or an array, skipping non-string items. For example, ["a", 1, "b"] gives
// a and b, and a number gives an empty list.
std::vector<std::string> string_list(const Json& value) {
    std::vector<std::string> out;
    if (value.is_string()) out.push_back(value.get<std::string>());
    if (value.is_array())
        for (const auto& item : value)
            if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}
}  // namespace

// ---------------------------------------------------------------- opener

std::optional<std::string_view> LinkOpener::page_script() const {
    // The link interceptor script is added only when open_links_on_click_ is set.
    if (!open_links_on_click_) return std::nullopt;
    return page_scripts::link_click_interceptor;
}

bool LinkOpener::handle(PluginCall call) {
    const auto& reply = call.reply;
    if (call.command == "open_url") {
        auto url = read_arg<std::string>(call.args, call.command, "url");
        if (!take(url, reply)) return true;
        auto with = read_optional_arg<std::string>(call.args, call.command, "with");
        if (!take(with, reply)) return true;
        // Turns the optional "with" argument into an optional view that points into with, which
        // outlives its use below.
        const std::optional<std::string_view> program = *with ? std::optional<std::string_view>(**with) : std::nullopt;
        // Without a check_ function, every URL is refused. Otherwise check_ judges the URL and the
        // program against the plugin's scope before anything is launched.
        if (!check_) return refuse(reply, "Not allowed to open url " + *url), true;
        if (auto allowed = check_(call.scope, *url, program); !allowed) return refuse(reply, allowed.error()), true;
        if (!call.desktop) return refuse(reply, "no desktop to open " + *url + " with"), true;
        if (auto opened = call.desktop->launch_uri(*url); !opened) return refuse(reply, opened.error()), true;
        reply.send(CommandReply::success(nullptr));
        return true;
    }
    if (call.command == "reveal_item_in_dir") {
        auto paths = read_optional_arg<Json>(call.args, call.command, "paths");
        if (!take(paths, reply)) return true;
        // A "paths" argument that is absent, or that gives no strings, falls back to the single
        // "path" argument.
        std::vector<std::string> list = *paths ? string_list(**paths) : std::vector<std::string>{};
        if (list.empty()) {
            auto path = read_arg<std::string>(call.args, call.command, "path");
            if (!take(path, reply)) return true;
            list.push_back(std::move(*path));
        }
        // Every path is checked before any is revealed, so one bad path reveals nothing. Relative
        // paths are refused as not existing.
        for (const auto& path : list) {
            std::error_code error;
            if (!std::filesystem::path(path).is_absolute() || !std::filesystem::exists(path, error))
                return refuse(reply, "path does not exist: " + path), true;
        }
        if (!call.desktop) return refuse(reply, "no desktop to show " + list.front() + " in"), true;
        // Revealing stops at the first failure, and the paths revealed before it stay shown.
        for (const auto& path : list)
            if (auto shown = call.desktop->reveal_path(path); !shown) return refuse(reply, shown.error()), true;
        reply.send(CommandReply::success(nullptr));
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- dialogs

std::optional<std::string_view> SystemDialogs::page_script() const { return page_scripts::dialog_override; }

namespace {
// Fields of the wrong type are ignored rather than refused, and a non-object gives all defaults. A
// filter without a name keeps an empty name; for example, {"extensions": "png"} gives one filter
// with the extension png.
FileDialogRequest dialog_request(const Json& options) {
    FileDialogRequest request;
    if (!options.is_object()) return request;
    if (const auto it = options.find("title"); it != options.end() && it->is_string())
        request.title = it->get<std::string>();
    if (const auto it = options.find("defaultPath"); it != options.end() && it->is_string())
        request.default_path = it->get<std::string>();
    if (const auto it = options.find("multiple"); it != options.end() && it->is_boolean())
        request.multiple = it->get<bool>();
    if (const auto it = options.find("directory"); it != options.end() && it->is_boolean())
        request.directory = it->get<bool>();
    if (const auto it = options.find("filters"); it != options.end() && it->is_array()) {
        for (const auto& filter : *it) {
            if (!filter.is_object()) continue;
            FileFilter f;
            if (const auto n = filter.find("name"); n != filter.end() && n->is_string()) f.name = n->get<std::string>();
            if (const auto e = filter.find("extensions"); e != filter.end()) f.extensions = string_list(*e);
            request.filters.push_back(std::move(f));
        }
    }
    return request;
}

// Gives nothing for a byte payload, a non-object payload, or a missing or non-string key, so the
// title and labels stay unset.
std::optional<std::string> optional_text(const CommandArgs& args, std::string_view key) {
    if (!std::holds_alternative<Json>(args)) return std::nullopt;
    const auto& json = std::get<Json>(args);
    if (!json.is_object()) return std::nullopt;
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}
}  // namespace

bool SystemDialogs::handle(PluginCall call) {
    // The reply is copied rather than referenced because the dialog callbacks keep it after call
    // is gone.
    const auto reply = call.reply;
    const auto& command = call.command;
    // Unknown commands return false before the desktop check, so they are answered "not found"
    // even when there is no desktop.
    if (command != "open" && command != "save" && command != "message" && command != "ask" && command != "confirm")
        return false;
    if (!call.desktop) return refuse(reply, "no desktop to show a dialog on"), true;

    if (command == "open" || command == "save") {
        auto options = read_optional_arg<Json>(call.args, command, "options");
        if (!take(options, reply)) return true;
        // A missing options argument is treated as an empty object.
        auto request = dialog_request(options->value_or(Json::object()));
        if (command == "save") {
            call.desktop->choose_save_path(std::move(request), [reply](std::optional<std::string> path) {
                reply.send(CommandReply::success(path ? Json(*path) : Json(nullptr)));
            });
            return true;
        }
        const bool multiple = request.multiple;
        call.desktop->choose_files(
            std::move(request), [reply, multiple](std::optional<std::vector<std::string>> paths) {
                // Both cancel and an empty selection answer null. Otherwise, multiple answers with
                // the full list and single selection with the first path only; for example, [a, b]
                // without multiple gives a.
                if (!paths || paths->empty()) return void(reply.send(CommandReply::success(nullptr)));
                reply.send(CommandReply::success(multiple ? Json(*paths) : Json(paths->front())));
            });
        return true;
    }

    auto message = read_arg<std::string>(call.args, command, "message");
    if (!take(message, reply)) return true;
    MessageRequest request;
    request.message = std::move(*message);
    request.title = optional_text(call.args, "title");
    // Any kind other than "warning" or "error" stays info.
    if (const auto kind = optional_text(call.args, "kind")) {
        if (*kind == "warning") request.kind = MessageKind::warning;
        if (*kind == "error") request.kind = MessageKind::error;
    }
    // message shows only OK. ask uses yes/no with the yes and no labels. confirm uses OK/cancel
    // with the ok and cancel labels.
    if (command == "message") {
        request.ok_label = optional_text(call.args, "okButtonLabel");
    } else if (command == "ask") {
        request.buttons = MessageButtons::yes_no;
        request.ok_label = optional_text(call.args, "yesButtonLabel");
        request.cancel_label = optional_text(call.args, "noButtonLabel");
    } else {
        request.buttons = MessageButtons::ok_cancel;
        request.ok_label = optional_text(call.args, "okButtonLabel");
        request.cancel_label = optional_text(call.args, "cancelButtonLabel");
    }
    call.desktop->show_message(std::move(request),
                               [reply](bool accepted) { reply.send(CommandReply::success(accepted)); });
    return true;
}

// ---------------------------------------------------------------- file system

namespace {
// Only literal patterns can be judged here; one that starts with a base
// directory variable ("$HOME/...") admits nothing, which errs on the safe side.
PathScope fs_scope(const ScopeLists& lists) {
    // An entry counts when it is a string or an object whose path is a string. For example,
    // "/data" and {"path": "/tmp/x"} count, while "$HOME/x" and {"path": 3} do not.
    auto patterns = [](const std::vector<Json>& entries) {
        std::vector<std::string> out;
        for (const auto& entry : entries) {
            const Json* path = nullptr;
            if (entry.is_string())
                path = &entry;
            else if (entry.is_object() && entry.contains("path"))
                path = &entry.at("path");
            if (path && path->is_string() && !path->get<std::string>().starts_with("$"))
                out.push_back(path->get<std::string>());
        }
        return out;
    };
    return PathScope(patterns(lists.allow), patterns(lists.deny));
}

// Relative paths are refused outright. weakly_canonical resolves symlinks and ".." in the existing
// part, so "/allowed/../etc" is judged as "/etc". If it fails, the lexical normal form is used
// instead. The resolved path, not the given one, is what the scope judges and the commands use.
std::expected<std::filesystem::path, std::string> checked_path(const PluginCall& call) {
    auto path = read_arg<std::string>(call.args, call.command, "path");
    if (!path) return std::unexpected(path.error());
    const std::filesystem::path given(*path);
    if (!given.is_absolute()) return std::unexpected("forbidden path: " + *path);
    std::error_code error;
    auto canonical = std::filesystem::weakly_canonical(given, error);
    if (error) canonical = given.lexically_normal();
    if (!fs_scope(call.scope).admits(canonical.string())) return std::unexpected("forbidden path: " + *path);
    return canonical;
}
}  // namespace

// read_text_file_lines_next is handled before the known-command check and needs no path, only the
// rid that read_text_file_lines returned.
bool FileSystemCommands::handle(PluginCall call) {
    const auto& reply = call.reply;
    const auto& command = call.command;
    if (command == "read_text_file_lines_next") {
        auto rid = read_arg<std::uint64_t>(call.args, command, "rid");
        if (!take(rid, reply)) return true;
        const auto it = open_line_readers_.find(*rid);
        if (it == open_line_readers_.end()) return refuse(reply, "no open file with id " + std::to_string(*rid)), true;
        std::string line;
        if (std::getline(*it->second, line)) {
            // A trailing carriage return is stripped, so CRLF files give the same lines as LF
            // files.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            reply.send(CommandReply::success(line));
        } else {
            // At end of file the reader is erased and null is answered, so any later call with
            // that rid is refused.
            open_line_readers_.erase(it);
            reply.send(CommandReply::success(nullptr));
        }
        return true;
    }
    static constexpr std::string_view known[] = {"exists",    "mkdir",          "read_dir",
                                                 "read_file", "read_text_file", "read_text_file_lines"};
    // Unknown commands return false before any path is read or checked.
    if (std::ranges::find(known, std::string_view(command)) == std::end(known)) return false;

    auto path = checked_path(call);
    if (!take(path, reply)) return true;
    std::error_code error;
    if (command == "exists") {
        reply.send(CommandReply::success(std::filesystem::exists(*path, error)));
    } else if (command == "mkdir") {
        bool recursive = false;
        if (const auto* json = std::get_if<Json>(&call.args); json && json->is_object() && json->contains("options")) {
            const auto& options = json->at("options");
            // recursive is true only when options is an object whose recursive field is true;
            // otherwise a single directory is created.
            if (options.is_object() && options.value("recursive", false)) recursive = true;
        }
        if (recursive)
            std::filesystem::create_directories(*path, error);
        else
            std::filesystem::create_directory(*path, error);
        if (error) return refuse(reply, error.message()), true;
        reply.send(CommandReply::success(nullptr));
    } else if (command == "read_dir") {
        Json entries = Json::array();
        // The iterator's error code is checked at each step, so a failure midway discards the
        // gathered entries and refuses. Errors in the per-entry type queries are ignored and read
        // as false.
        for (std::filesystem::directory_iterator it(*path, error), end; !error && it != end; it.increment(error)) {
            std::error_code ignored;
            entries.push_back({{"name", it->path().filename().string()},
                               {"isDirectory", it->is_directory(ignored)},
                               {"isFile", it->is_regular_file(ignored)},
                               {"isSymlink", it->is_symlink(ignored)}});
        }
        if (error) return refuse(reply, error.message()), true;
        reply.send(CommandReply::success(entries));
    } else {
        // The file is opened in binary mode, so read_text_file returns the bytes unchanged,
        // carriage returns included.
        auto stream = std::make_unique<std::ifstream>(*path, std::ios::binary);
        if (!*stream) return refuse(reply, "cannot open " + path->string()), true;
        if (command == "read_text_file_lines") {
            // The stream moves into open_line_readers_ and stays open until it has been read to
            // the end.
            const auto id = next_resource_++;
            open_line_readers_[id] = std::move(stream);
            reply.send(CommandReply::success(id));
            return true;
        }
        // read_text_file sends the raw bytes as a JSON string. read_file sends each byte as a
        // number from 0 to 255; for example, "AB" gives [65, 66].
        std::string bytes((std::istreambuf_iterator<char>(*stream)), std::istreambuf_iterator<char>());
        if (command == "read_text_file") {
            reply.send(CommandReply::success(bytes));
        } else {
            Json array = Json::array();
            for (const unsigned char b : bytes) array.push_back(b);
            reply.send(CommandReply::success(array));
        }
    }
    return true;
}

}  // namespace tarnelle::shell
