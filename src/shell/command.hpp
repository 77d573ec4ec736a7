// One call from the page and its one reply.
//
// A CommandCall carries the command name, its arguments (a JSON value, or raw
// bytes when the page sent a byte payload) and the ReplyChannel through which
// exactly one CommandReply goes back to the calling page. Replies are JSON
// texts; a failure reply of ours is always a JSON string.
//
// ReplyChannel is safe to use from any thread. The first reply wins and every
// later one is dropped; when the last handle of an unanswered call goes away,
// the call is answered with a failure, so a page's promise always settles.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnelle::shell {

using Json = nlohmann::json;

// Arguments sent as raw bytes instead of a JSON object.
struct BytesPayload {
    std::vector<std::uint8_t> bytes;
};

using CommandArgs = std::variant<Json, BytesPayload>;

// JSON text of a value, with every non-ASCII character escaped and invalid
// UTF-8 replaced, so the text is safe to hand to the page as data.
[[nodiscard]] std::string to_json_text(const Json& value);

struct CommandReply {
    bool ok = false;
    std::string json;  // the reply body as JSON text

    [[nodiscard]] static CommandReply success(const Json& body);
    [[nodiscard]] static CommandReply success_text(std::string json_text);
    [[nodiscard]] static CommandReply failure(std::string_view message);
};

class ReplyChannel {
public:
    // Called at most once, with the reply; may be called on any thread.
    using Sink = std::function<void(CommandReply)>;

    ReplyChannel() = default;  // answers nobody
    ReplyChannel(Sink sink, std::string command_name);

    // Sends the reply unless this call has been answered already; true if it was sent.
    bool send(CommandReply reply) const;
    [[nodiscard]] bool answered() const;
    [[nodiscard]] bool valid() const { return state_ != nullptr; }

    // Another handle to the same call (the bridge keeps one to refuse an unknown command).
    [[nodiscard]] ReplyChannel share() const { return *this; }

private:
    struct State;
    std::shared_ptr<State> state_;
};

struct CommandCall {
    std::string name;
    CommandArgs args = Json::object();
    ReplyChannel reply;
    // What the authority resolved for the call: the matching rules' scopes.
    std::vector<Json> permission_scopes;
};

// The program's handler of app commands: true when it took the call over.
using CommandHandler = std::function<bool(CommandCall)>;

}  // namespace tarnelle::shell
