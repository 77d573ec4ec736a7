// Calls through the program's command handler, each with a reply channel that
// counts what it is sent, for tests that check every call is answered once.
#pragma once

#include "commands.hpp"
#include "command.hpp"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarnelle::hardening {

class ReplyBook {
public:
    explicit ReplyBook(std::size_t calls) : replies_(calls), counts_(calls, 0) {}

    // A call whose reply is written down under `index`.
    [[nodiscard]] shell::CommandCall call(std::size_t index, std::string name, shell::Json args) {
        shell::CommandCall call;
        call.name = std::move(name);
        call.args = std::move(args);
        call.reply = shell::ReplyChannel(
            [this, index](shell::CommandReply reply) {
                std::lock_guard lock(mutex_);
                if (counts_[index]++ == 0) {
                    replies_[index] = std::move(reply);
                    ++answered_;
                }
                arrived_.notify_all();
            },
            call.name);
        return call;
    }

    void wait_for(std::size_t answered) {
        std::unique_lock lock(mutex_);
        arrived_.wait(lock, [&] { return answered_ >= answered; });
    }
    [[nodiscard]] std::size_t answered() {
        std::lock_guard lock(mutex_);
        return answered_;
    }
    [[nodiscard]] int count(std::size_t index) {
        std::lock_guard lock(mutex_);
        return counts_[index];
    }
    // The reply as the page gets it: ok, and the JSON text.
    [[nodiscard]] std::optional<shell::CommandReply> reply(std::size_t index) {
        std::lock_guard lock(mutex_);
        return replies_[index];
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::optional<shell::CommandReply>> replies_;
    std::vector<int> counts_;
    std::size_t answered_ = 0;
};

// One call through dispatch_command, waited for; the reply's JSON text.
[[nodiscard]] inline shell::CommandReply call_and_wait(std::string name, shell::Json args) {
    ReplyBook book(1);
    const bool taken = dispatch_command(book.call(0, std::move(name), std::move(args)));
    if (!taken) {
        return shell::CommandReply{false, "not taken"};
    }
    book.wait_for(1);
    return *book.reply(0);
}

}  // namespace tarnelle::hardening
