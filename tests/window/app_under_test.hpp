// The program itself started inside a window suite's process, on the real
// GTK platform: its window open and its page listening for file drops.
#pragma once

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "startup.hpp"
#include "webkitgtk/gtk_platform.hpp"
#include "window_driver.hpp"

namespace tarnelle::window_test {

struct AppUnderTest {
    std::optional<shell::ShellApp> app;
    shell::gtk::GtkWebPlatform* platform = nullptr;

    WebKitWebView* view() const { return platform->web_view(); }

    // Fails the calling test (a fatal failure) when a step does not come.
    void start() {
        StartupSeam seam;
        seam.make_platform = [this] {
            auto made = std::make_unique<shell::gtk::GtkWebPlatform>();
            platform = made.get();
            return made;
        };
        app.emplace(start_application(seam));
        ASSERT_TRUE(app->open_windows());
        ASSERT_TRUE(run_until([this] {
            return call_in_page(view(), "return document.querySelector('.drop-zone') !== null;").value == Json(true);
        }));
        // The page subscribes to file drops once its event module has loaded.
        ASSERT_TRUE(run_until([this] { return app->bridge().listener_count() > 0; }));
    }
};

}  // namespace tarnelle::window_test
