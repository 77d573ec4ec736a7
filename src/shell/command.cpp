/*
 * Builds reply texts and the reply channel. The CommandReply factories serialise through
 * to_json_text. ReplyChannel copies share one State holding the sink, the command name and a used
 * flag. send and State's destructor both claim the call with an atomic exchange, so the sink sees
 * at most one reply. If no copy ever sent, destroying the last one sends a failure.
 */
#include "command.hpp"

#include <atomic>
#include <utility>

namespace tarnelle::shell {

std::string to_json_text(const Json& value) { return value.dump(-1, ' ', true, Json::error_handler_t::replace); }

CommandReply CommandReply::success(const Json& body) { return {true, to_json_text(body)}; }

CommandReply CommandReply::success_text(std::string json_text) { return {true, std::move(json_text)}; }

CommandReply CommandReply::failure(std::string_view message) {
    return {false, to_json_text(Json(std::string(message)))};
}

struct ReplyChannel::State {
    Sink sink;
    std::string command;
    std::atomic<bool> used{false};

    ~State() {
        // exchange marks the call used and returns the previous flag, so the failure goes out only
        // when nothing was sent. Any exception from the sink is swallowed here.
        if (!used.exchange(true) && sink) {
            try {
                sink(CommandReply::failure("command " + command + " ended without a reply"));
            } catch (...) {
                // A destructor never throws; the page is gone or cannot be reached.
            }
        }
    }
};

ReplyChannel::ReplyChannel(Sink sink, std::string command_name) : state_(std::make_shared<State>()) {
    state_->sink = std::move(sink);
    state_->command = std::move(command_name);
}

bool ReplyChannel::send(CommandReply reply) const {
    // The flag is claimed before the sink runs, so of two threads racing, exactly one gets true. A
    // channel with no state sends nothing.
    if (!state_ || state_->used.exchange(true)) return false;
    // An empty sink still counts as answered; the reply is simply discarded.
    if (state_->sink) state_->sink(std::move(reply));
    return true;
}

bool ReplyChannel::answered() const { return !state_ || state_->used.load(); }

}  // namespace tarnelle::shell
