// The names the page calls commands by, read the same way by the permission
// check and the command bridge. Plugin commands look like
// "plugin:<plugin>|<command>"; anything else is an app command.
#pragma once

#include <string>
#include <string_view>

namespace tarnelle {

inline constexpr std::string_view PLUGIN_PREFIX = "plugin:";

// A call name split into its parts.
struct CommandName {
    bool isPlugin = false;
    std::string plugin;
    std::string command;
    std::string key;  // "plugin:<plugin>|<command>", or the app command's name
};

[[nodiscard]] inline CommandName parse_command_name(std::string_view name) {
    CommandName parsed;
    if (!name.starts_with(PLUGIN_PREFIX)) {
        parsed.key = std::string(name);
        return parsed;
    }
    parsed.isPlugin = true;
    std::string_view rest = name.substr(PLUGIN_PREFIX.size());
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos) {
        parsed.plugin = std::string(rest);
        parsed.key = std::string(name);
        return parsed;
    }
    parsed.plugin = std::string(rest.substr(0, bar));
    rest.remove_prefix(bar + 1);
    parsed.command = std::string(rest.substr(0, rest.find('|')));
    // As sent: the plugin name is not a catalogue key, so nothing is stripped from it.
    parsed.key = std::string(PLUGIN_PREFIX) + parsed.plugin + "|" + parsed.command;
    return parsed;
}

}  // namespace tarnelle
