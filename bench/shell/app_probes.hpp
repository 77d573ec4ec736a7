// What the app benchmarks read off the running program: the CPU time of the
// web view's processes, and in the page when a click's audio gets going.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <time.h>
#include <unistd.h>

#include "lib/startup.hpp"
#include "shell/webkitgtk/gtk_platform.hpp"
#include "window_driver.hpp"

namespace tarnelle::bench {

inline std::string read_file(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// This process's child whose command name starts with `name` (the kernel keeps 15 characters), or 0.
inline int child_named(const std::string& name) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_file(entry.path() / "stat");
        if (stat.empty()) continue;
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string state;
        int parent = 0;
        fields >> state >> parent;
        if (parent == getpid() && read_file(entry.path() / "comm").starts_with(name.substr(0, 15)))
            return std::stoi(pid);
    }
    return 0;
}

// User plus system CPU time of a process so far, in seconds.
inline double cpu_seconds(int pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long user = 0, system = 0;
    for (int i = 3; i <= 13; ++i) fields >> field;  // fields 14 and 15: utime and stime in clock ticks
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

inline double monotonic_s() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The process's CPU use, in per cent of one core, while the main loop runs for `seconds`.
inline double cpu_percent_over(int pid, int seconds) {
    const double cpu0 = cpu_seconds(pid), wall0 = monotonic_s();
    window_test::run_until([] { return false; }, std::chrono::seconds(seconds));
    return 100.0 * (cpu_seconds(pid) - cpu0) / (monotonic_s() - wall0);
}

// Page script that notes, in the page's clock (performance.now()), each
// click (the first listener to see its press) and after it the context's
// change to running and the stage's next callback, in window.startFigures.
// The context and the stage's node are the engine's own, found through the
// calls the engine makes on them: it must run before a song loads.
inline constexpr const char* kStartFiguresHook = R"(
    const f = (window.startFigures = { click: null, running: null, callback: null, rate: null });
    window.addEventListener('pointerdown', () => Object.assign(f, { click: performance.now(), running: null, callback: null }), true);
    const watched = new WeakSet();
    const resume = AudioContext.prototype.resume;
    AudioContext.prototype.resume = function () {
      f.rate = this.sampleRate;
      if (!watched.has(this)) {
        watched.add(this);
        this.addEventListener('statechange', () => {
          if (this.state === 'running' && f.click !== null && f.running === null) f.running = performance.now();
        });
      }
      return resume.call(this);
    };
    const create = BaseAudioContext.prototype.createScriptProcessor;
    BaseAudioContext.prototype.createScriptProcessor = function (...args) {
      const node = create.apply(this, args);
      node.addEventListener('audioprocess', () => {
        if (f.click !== null && f.callback === null) f.callback = performance.now();
      });
      return node;
    };
    return null;)";

// Script in the program's page, its value (null when it threw), and waits on it.
class Page {
public:
    explicit Page(WebKitWebView* view) : view_(view) {}
    window_test::Json operator()(const std::string& body) const {
        return window_test::call_in_page(view_, body).value.value_or(window_test::Json());
    }
    bool wait_for(const std::string& condition, int seconds) const {
        return window_test::run_until([&] { return (*this)("return Boolean(" + condition + ");") == true; },
                                      std::chrono::seconds(seconds));
    }
    WebKitWebView* view() const { return view_; }

private:
    WebKitWebView* view_;
};

// Starts the program's window as the program does, with the system's web
// view, and runs body on it; 1 when the window does not open.
inline int with_app_window(const std::function<int(shell::ShellApp&, shell::gtk::GtkWebPlatform&)>& body) {
    shell::gtk::GtkWebPlatform* platform = nullptr;
    StartupSeam seam;
    seam.make_platform = [&] {
        auto made = std::make_unique<shell::gtk::GtkWebPlatform>();
        platform = made.get();
        return made;
    };
    auto app = start_application(seam);
    if (!app.open_windows()) return 1;
    return body(app, *platform);
}

// The page shows its drop zone and the shell listens to it.
inline bool drop_zone_ready(shell::ShellApp& app, const Page& page) {
    return page.wait_for("document.querySelector('.drop-zone')", 60) &&
           window_test::run_until([&] { return app.bridge().listener_count() > 0; });
}

// Drops the song on the window and waits until its waveform and key are shown and Play can be clicked.
inline bool drop_and_settle(shell::gtk::GtkWebPlatform& platform, const Page& page, const std::filesystem::path& song) {
    platform.drop_uris(0, {"file://" + song.string()}, 100, 100);
    return page.wait_for("document.querySelector('.waveform-canvas') && !document.querySelector('.loading-overlay')",
                         180) &&
           page.wait_for(
               "(k => k && k.textContent !== '-' && k.textContent !== 'Analyzing...')"
               "(document.querySelector('h2.display-4'))",
               180) &&
           page.wait_for("document.querySelector('button[aria-label=\"Play\"]:not([disabled])')", 60);
}

}  // namespace tarnelle::bench
