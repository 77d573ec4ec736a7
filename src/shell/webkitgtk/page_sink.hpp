// Delivers callback values into one web view, from any thread: deliver()
// posts to the main thread, where the value reaches the page as an argument
// of the settle function. Holds the view weakly: a value for a view that is
// gone is dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "command_bridge.hpp"

namespace tarnelle::shell::gtk {

class GtkPageSink final : public PageSink, public std::enable_shared_from_this<GtkPageSink> {
public:
    GtkPageSink(WebKitWebView* view, std::string settle_function);
    ~GtkPageSink() override;
    GtkPageSink(const GtkPageSink&) = delete;
    GtkPageSink& operator=(const GtkPageSink&) = delete;

    void deliver(std::uint64_t callback_id, std::string json_text) override;

private:
    void deliver_now(std::uint64_t id, const std::string& json);

    GWeakRef view_{};
    std::string settle_body_;
};

}  // namespace tarnelle::shell::gtk
