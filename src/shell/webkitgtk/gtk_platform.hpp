// The shell's platform over GTK 3 and WebKitGTK 4.1: one top-level window per
// WindowSpec holding one web view, the two schemes on the view's context, the
// bridge's script message handler, navigation refusal, no new windows, and
// file drops taken from the toolkit before the web view sees them.
// Main thread only. Destroying the platform disconnects what it connected and
// destroys its windows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "web_platform.hpp"

namespace tarnelle::shell::gtk {

class GtkDesktop;

class GtkWebPlatform final : public WebPlatform {
public:
    GtkWebPlatform();
    ~GtkWebPlatform() override;

    [[nodiscard]] std::expected<void, std::string> initialise() override;
    [[nodiscard]] std::expected<void, std::string> open_window(const WindowSpec& spec,
                                                               const std::optional<WindowIcon>& icon,
                                                               PageSetup page) override;
    [[nodiscard]] int run_loop() override;
    [[nodiscard]] DesktopServices& desktop() override;

    // For the window tests, which drive the real window in-process.
    [[nodiscard]] WebKitWebView* web_view(std::size_t index = 0) const;
    [[nodiscard]] GtkWindow* gtk_window(std::size_t index = 0) const;
    // What the toolkit's drop handler does with the dropped URIs.
    void drop_uris(std::size_t index, const std::vector<std::string>& uris, double x, double y);
    void close_all();
    // Navigations and new windows refused so far.
    [[nodiscard]] int refused_navigations() const { return refused_navigations_; }

private:
    struct Window;
    void connect_file_drops(Window& window);
    void deliver_drop(Window& window, const std::vector<std::string>& uris, double x, double y);
    void window_closed();

    std::unique_ptr<GtkDesktop> desktop_;
    std::string settle_function_;
    std::vector<std::unique_ptr<Window>> windows_;
    int open_windows_ = 0;
    int refused_navigations_ = 0;
    bool loop_running_ = false;
    bool desktop_parent_set_ = false;
};

}  // namespace tarnelle::shell::gtk
