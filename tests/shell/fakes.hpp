// Stand-ins for the page and the desktop in the shell's tests.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "command_bridge.hpp"
#include "plugin.hpp"

namespace tarnelle::shell::testing {

// One delivery to the page: the callback id it went to and its JSON text already parsed, so tests
// compare values rather than text.
struct Delivery {
    std::uint64_t id;
    Json value;
};

class RecordingPage final : public PageSink {
public:
    // The mutex lets the page sink be fed from threads other than the test's while the test reads.
    void deliver(std::uint64_t callback_id, std::string json_text) override {
        std::lock_guard lock(mutex_);
        deliveries_.push_back({callback_id, Json::parse(json_text)});
    }
    // Returns a copy taken under the lock, so the caller can go through it while deliveries keep
    // arriving.
    std::vector<Delivery> deliveries() const {
        std::lock_guard lock(mutex_);
        return deliveries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Delivery> deliveries_;
};

// Records every request in its public lists and answers each callback at once, on the calling
// thread, from the preset chosen and accept_message values; launch_uri and reveal_path always
// succeed.
class FakeDesktop final : public DesktopServices {
public:
    std::optional<std::vector<std::string>> chosen;
    bool accept_message = true;
    std::vector<FileDialogRequest> file_requests;
    std::vector<MessageRequest> messages;
    std::vector<std::string> launched;
    std::vector<std::string> revealed;

    void choose_files(FileDialogRequest request,
                      std::function<void(std::optional<std::vector<std::string>>)> done) override {
        file_requests.push_back(std::move(request));
        done(chosen);
    }
    void choose_save_path(FileDialogRequest request, std::function<void(std::optional<std::string>)> done) override {
        file_requests.push_back(std::move(request));
        // A save answers with the first chosen path; a cancelled choice (nullopt) or an empty list
        // answers nullopt.
        done(chosen && !chosen->empty() ? std::optional<std::string>(chosen->front()) : std::nullopt);
    }
    void show_message(MessageRequest request, std::function<void(bool)> done) override {
        messages.push_back(std::move(request));
        done(accept_message);
    }
    std::expected<void, std::string> launch_uri(const std::string& uri) override {
        launched.push_back(uri);
        return {};
    }
    std::expected<void, std::string> reveal_path(const std::string& path) override {
        revealed.push_back(path);
        return {};
    }
};

}  // namespace tarnelle::shell::testing
