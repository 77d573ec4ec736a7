/*
 * Parses each JSON call text the page posts, checks its call key, and routes it either to a plugin
 * after the permission check or to the program's handler. Every answer goes through a ReplyChannel
 * bound to the page's two callback ids. receive does the parsing and checks, then hands off to
 * route_plugin or route_app. route_plugin diverts the event plugin to handle_event_command, which
 * keeps listeners_ keyed by growing ids. emit and forget_listeners_of walk that same map and drop
 * entries whose page is gone, while authority_lock_ serialises only the authorize callback.
 */
#include "command_bridge.hpp"

#include <exception>
#include <utility>

#include "command_name.hpp"
#include "command_args.hpp"

namespace tarnelle::shell {

// Takes ownership of the key, settings, plugins and handler. desktop is kept only as a raw pointer
// and passed into every PluginCall.
CommandBridge::CommandBridge(CallKey key, BridgeSettings settings, PluginList plugins, CommandHandler handler,
                             DesktopServices* desktop)
    : key_(std::move(key)),
      settings_(std::move(settings)),
      plugins_(std::move(plugins)),
      handler_(std::move(handler)),
      desktop_(desktop) {}

namespace {
// Yields an id only when the field holds an unsigned JSON number. For example, {"callback": 7}
// gives 7, while -7, 7.5, "7" or a missing field give nothing.
std::optional<std::uint64_t> callback_id(const Json& message, const char* field) {
    const auto it = message.find(field);
    if (it == message.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

// A "bytes" field takes precedence over "payload". It must be an array whose every item is an
// unsigned number up to 255, or the whole call is refused: [1, 255] becomes two bytes, while [1,
// 256] or [1, "a"] gives nothing. With neither field, commands see an empty JSON object rather
// than null.
std::optional<CommandArgs> read_payload(const Json& message) {
    if (const auto bytes = message.find("bytes"); bytes != message.end()) {
        if (!bytes->is_array()) return std::nullopt;
        BytesPayload payload;
        payload.bytes.reserve(bytes->size());
        for (const auto& b : *bytes) {
            if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return std::nullopt;
            payload.bytes.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
        }
        return CommandArgs(std::move(payload));
    }
    // Any JSON value passes here, null and arrays included; each command's own argument reading
    // decides what it needs.
    if (const auto payload = message.find("payload"); payload != message.end()) return CommandArgs(*payload);
    return CommandArgs(Json::object());
}
}  // namespace

// A message that is not a JSON object, or that lacks either id, is dropped silently because there
// is no callback to answer through. From the moment the ReplyChannel exists, each path either
// sends one failure or hands the channel on.
void CommandBridge::receive(std::string_view message_text, const CallContext& context,
                            const std::shared_ptr<PageSink>& page) {
    // Parses with exceptions disabled, so bad text yields a discarded value instead of throwing.
    Json message = Json::parse(message_text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return;  // no ids: nobody to answer
    const auto ok_id = callback_id(message, "callback");
    const auto error_id = callback_id(message, "error");
    if (!ok_id || !error_id) return;

    std::string name;
    if (const auto cmd = message.find("cmd"); cmd != message.end() && cmd->is_string()) name = cmd->get<std::string>();
    // The lambda captures the page by shared_ptr and both ids by value, so it can run later on any
    // thread. A successful reply goes to the callback id and a failure to the error id; nothing is
    // delivered when page is null.
    ReplyChannel reply(
        [page, ok = *ok_id, error = *error_id](CommandReply r) {
            if (page) page->deliver(r.ok ? ok : error, std::move(r.json));
        },
        name);

    // The key is checked before the name and the payload, so a wrong key is reported first
    // whatever else is wrong with the call.
    const auto key = message.find("key");
    if (key == message.end() || !key->is_string() || !key_.matches(key->get_ref<const std::string&>())) {
        reply.send(CommandReply::failure("invalid call key"));
        return;
    }
    if (name.empty()) {
        reply.send(CommandReply::failure("invalid call: no command name"));
        return;
    }
    auto args = read_payload(message);
    if (!args) {
        reply.send(CommandReply::failure("invalid call: the byte payload is not a list of bytes"));
        return;
    }
    // Names that parse_command_name marks as plugin calls go through the permission check; all
    // other names reach the program's handler without it.
    CommandName parsed = parse_command_name(name);
    if (parsed.isPlugin)
        route_plugin(std::move(name), std::move(parsed.plugin), std::move(parsed.command), std::move(*args),
                     std::move(reply), context, page);
    else
        route_app(std::move(name), std::move(*args), std::move(reply));
}

// A shared copy of the channel is kept before the original moves into the handler, so the bridge
// can still answer if the handler throws or declines. A handler that returns true owns the reply
// and may send it later. An empty handler_ counts as not taking the call.
void CommandBridge::route_app(std::string name, CommandArgs args, ReplyChannel reply) {
    const ReplyChannel kept = reply.share();
    bool taken = false;
    try {
        taken = handler_ && handler_(CommandCall{name, std::move(args), std::move(reply), {}});
    } catch (const std::exception& fault) {
        kept.send(CommandReply::failure("command " + name + " faulted: " + fault.what()));
        return;
    } catch (...) {
        kept.send(CommandReply::failure("command " + name + " faulted"));
        return;
    }
    if (!taken) kept.send(CommandReply::failure("Command " + name + " not found"));
}

void CommandBridge::route_plugin(std::string name, std::string plugin, std::string command, CommandArgs args,
                                 ReplyChannel reply, const CallContext& context,
                                 const std::shared_ptr<PageSink>& page) {
    const bool local = context.page_url.starts_with(settings_.local_origin_prefix);
    std::optional<std::vector<Json>> scopes;
    {
        // The lock covers only the authorize call. With no authorize callback set, scopes stays
        // empty and every plugin call is refused.
        std::lock_guard lock(authority_lock_);
        if (settings_.authorize) scopes = settings_.authorize(name, context, local);
    }
    if (!scopes) {
        reply.send(CommandReply::failure("Command " + name + " not allowed by ACL"));
        return;
    }

    // The event plugin needs no entry in plugins_, but it still has to pass the permission check
    // above.
    if (plugin == event_plugin) {
        handle_event_command(command, args, reply, page);
        return;
    }
    // The first plugin with a matching name takes the call; ShellBuilder::plugin keeps the names
    // unique.
    for (const auto& candidate : plugins_) {
        if (candidate->name() != plugin) continue;
        const ReplyChannel kept = reply.share();
        // The global scope comes from scope_of, or empty lists when it is unset; command_scopes
        // are the scopes authorize returned.
        PluginCall call{command,
                        name,
                        std::move(args),
                        std::move(reply),
                        settings_.scope_of ? settings_.scope_of(plugin) : ScopeLists{},
                        std::move(*scopes),
                        desktop_};
        bool handled = false;
        try {
            handled = candidate->handle(std::move(call));
        } catch (const std::exception& fault) {
            // The exception text is sent as it is, without the command name that route_app adds.
            kept.send(CommandReply::failure(fault.what()));
            return;
        } catch (...) {
            kept.send(CommandReply::failure("command " + name + " faulted"));
            return;
        }
        if (!handled) kept.send(CommandReply::failure("Command " + name + " not found"));
        return;
    }
    // Reached when no registered plugin has that name.
    reply.send(CommandReply::failure("Command " + name + " not found"));
}

// listen stores the calling page weakly, together with its handler id, and answers with a new
// listener id. unlisten removes an entry only when both the id and the event name match. It
// answers success even when nothing matched, so unlisten of an unknown id still succeeds.
void CommandBridge::handle_event_command(std::string_view command, const CommandArgs& args, const ReplyChannel& reply,
                                         const std::shared_ptr<PageSink>& page) {
    const std::string name = std::string(command);
    if (command == "listen") {
        auto event = read_arg<std::string>(args, name, "event");
        if (!event) return void(reply.send(CommandReply::failure(event.error())));
        auto handler = read_arg<std::uint64_t>(args, name, "handler");
        if (!handler) return void(reply.send(CommandReply::failure(handler.error())));
        // Ids start at 1 and the counter only grows, so an erased id is not handed out again.
        const auto id = next_event_id_++;
        listeners_[id] = Listener{std::move(*event), *handler, page};
        reply.send(CommandReply::success(id));
        return;
    }
    if (command == "unlisten") {
        auto event = read_arg<std::string>(args, name, "event");
        if (!event) return void(reply.send(CommandReply::failure(event.error())));
        auto id = read_arg<std::uint64_t>(args, name, "eventId");
        if (!id) return void(reply.send(CommandReply::failure(id.error())));
        if (const auto it = listeners_.find(*id); it != listeners_.end() && it->second.event == *event)
            listeners_.erase(it);
        reply.send(CommandReply::success(nullptr));
        return;
    }
    reply.send(CommandReply::failure("Command plugin:event|" + name + " not found"));
}

// Also drops the entries of any page that has already been destroyed, not only those of page.
void CommandBridge::forget_listeners_of(const std::shared_ptr<PageSink>& page) {
    std::erase_if(listeners_, [&](const auto& entry) {
        const auto owner = entry.second.page.lock();
        return !owner || owner == page;
    });
}

// Entries whose page is gone are erased during the walk. erase returns the next iterator, which is
// why ++it is skipped on that path. Each matching entry gets {event, id, payload} as JSON text at
// its handler id.
void CommandBridge::emit(std::string_view event, const Json& payload) {
    for (auto it = listeners_.begin(); it != listeners_.end();) {
        auto page = it->second.page.lock();
        if (!page) {
            it = listeners_.erase(it);
            continue;
        }
        if (it->second.event == event)
            page->deliver(it->second.handler,
                          to_json_text(Json{{"event", std::string(event)}, {"id", it->first}, {"payload", payload}}));
        ++it;
    }
}

}  // namespace tarnelle::shell
