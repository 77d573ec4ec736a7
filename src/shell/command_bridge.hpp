// The road of every call from the page to the native side and back.
//
// The page posts one JSON text per call: {key, cmd, callback, error, payload}
// (or "bytes" instead of "payload" for a byte payload). The bridge
//  1. refuses a call without the run's key, or with another, with
//     "invalid call key" (nothing is dispatched);
//  2. sends "plugin:<plugin>|<command>" through the permission check
//     ("Command <key> not allowed by ACL") and on to its plugin;
//  3. hands every other name to the program's handler, and refuses what the
//     handler does not take with "Command <name> not found".
// Each call is answered exactly once, through the page's callback ids. The
// bridge also keeps the page's event listeners (plugin:event|listen and
// unlisten) and emits events to them. Main thread only, except that replies
// may be sent from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "call_key.hpp"
#include "command.hpp"
#include "plugin.hpp"

namespace tarnelle::shell {

struct CallContext {
    std::string window_label;
    std::optional<std::string> webview_label;
    std::string page_url;  // the calling page's address
};

// The way into one page: calls the function the page registered under an id.
class PageSink {
public:
    virtual ~PageSink() = default;
    // Any thread; the value is JSON text, handed over as data, never as script.
    virtual void deliver(std::uint64_t callback_id, std::string json_text) = 0;
};

// The permission check of one plugin command: the matching rules' scopes, or
// nothing when the call is refused.
using Authorize = std::function<std::optional<std::vector<Json>>(const std::string& command_key,
                                                                 const CallContext& context, bool local_origin)>;
using PluginScopeOf = std::function<ScopeLists(std::string_view plugin)>;

struct BridgeSettings {
    std::string local_origin_prefix;  // e.g. "tarnelle://localhost/"
    Authorize authorize;
    PluginScopeOf scope_of;
};

class CommandBridge {
public:
    static constexpr std::string_view event_plugin = "event";

    CommandBridge(CallKey key, BridgeSettings settings, PluginList plugins, CommandHandler handler,
                  DesktopServices* desktop);

    void receive(std::string_view message, const CallContext& context, const std::shared_ptr<PageSink>& page);

    // Sends {event, id, payload} to every listener of the event.
    void emit(std::string_view event, const Json& payload);

    // Forgets the listeners of a page whose document has been replaced: their
    // callbacks are gone with it.
    void forget_listeners_of(const std::shared_ptr<PageSink>& page);

    [[nodiscard]] const CallKey& key() const { return key_; }
    [[nodiscard]] const PluginList& plugins() const { return plugins_; }
    [[nodiscard]] std::size_t listener_count() const { return listeners_.size(); }

private:
    // `plugin` and `command` as parse_command_name reads them from `name`.
    void route_plugin(std::string name, std::string plugin, std::string command, CommandArgs args, ReplyChannel reply,
                      const CallContext& context, const std::shared_ptr<PageSink>& page);
    void handle_event_command(std::string_view command, const CommandArgs& args, const ReplyChannel& reply,
                              const std::shared_ptr<PageSink>& page);
    void route_app(std::string name, CommandArgs args, ReplyChannel reply);

    struct Listener {
        std::string event;
        std::uint64_t handler = 0;
        std::weak_ptr<PageSink> page;
    };

    CallKey key_;
    BridgeSettings settings_;
    PluginList plugins_;
    CommandHandler handler_;
    DesktopServices* desktop_;
    std::mutex authority_lock_;
    std::map<std::uint64_t, Listener> listeners_;
    std::uint64_t next_event_id_ = 1;
};

}  // namespace tarnelle::shell
