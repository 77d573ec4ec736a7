// Measures the program on its real window: time from exec to the page's first
// paint, to a dropped song's waveform on screen, and the memory of all of the
// program's processes at idle with that song loaded. Run under a display
// (measure_app.sh); prints one figure a line.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "lib/startup.hpp"
#include "shell/webkitgtk/gtk_platform.hpp"
#include "window_driver.hpp"

namespace {

namespace fs = std::filesystem;
using tarnelle::window_test::call_in_page;
using tarnelle::window_test::Json;
using tarnelle::window_test::run_until;

// Milliseconds since the epoch at which this process was started (exec).
double process_start_ms() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i) fields >> field;  // field 22: start time in clock ticks after boot
    const double start_after_boot_ms = std::stod(field) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    timespec boot{}, real{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    clock_gettime(CLOCK_REALTIME, &real);
    const double now_real_ms = real.tv_sec * 1e3 + real.tv_nsec / 1e6;
    const double now_boot_ms = boot.tv_sec * 1e3 + boot.tv_nsec / 1e6;
    return now_real_ms - now_boot_ms + start_after_boot_ms;
}

double now_ms() {
    timespec real{};
    clock_gettime(CLOCK_REALTIME, &real);
    return real.tv_sec * 1e3 + real.tv_nsec / 1e6;
}

// A stereo 16-bit PCM song of a chord, seconds long.
void write_song(const fs::path& path, int seconds) {
    constexpr int rate = 44100, channels = 2;
    const std::uint32_t frames = static_cast<std::uint32_t>(rate * seconds), bytes = frames * channels * 2;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4), u32(36 + bytes), out.write("WAVEfmt ", 8), u32(16), u16(1), u16(channels), u32(rate),
        u32(rate * channels * 2), u16(channels * 2), u16(16), out.write("data", 4), u32(bytes);
    std::vector<std::int16_t> block;
    block.reserve(frames * channels);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 0.25 * t);
        const double v = envelope * 0.3 * (std::sin(2 * M_PI * 220.0 * t) + std::sin(2 * M_PI * 261.63 * t) +
                                           std::sin(2 * M_PI * 329.63 * t));
        block.push_back(static_cast<std::int16_t>(std::lround(v * 32767 * 0.9)));
        block.push_back(block.back());
    }
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
}

struct Memory {
    long pss_kib = 0;
    long rss_kib = 0;
    int processes = 0;
};

long field_kib(const std::string& file, const std::string& name) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(name)) return std::stol(line.substr(name.size()));
    return 0;
}

// This process and every process below it (the web view's helpers).
Memory memory_of_tree() {
    std::vector<int> tree{getpid()};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const auto name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            if (text.empty()) continue;
            std::istringstream fields(text.substr(text.rfind(')') + 2));
            std::string state;
            int parent = 0;
            fields >> state >> parent;
            if (parent == tree[i]) tree.push_back(std::stoi(name));
        }
    }
    Memory memory;
    for (const int pid : tree) {
        const auto rollup = "/proc/" + std::to_string(pid) + "/smaps_rollup";
        memory.pss_kib += field_kib(rollup, "Pss:");
        memory.rss_kib += field_kib(rollup, "Rss:");
        ++memory.processes;
    }
    return memory;
}

}  // namespace

int main() {
    const double started = process_start_ms();
    tarnelle::shell::gtk::GtkWebPlatform* platform = nullptr;
    tarnelle::StartupSeam seam;
    seam.make_platform = [&] {
        auto made = std::make_unique<tarnelle::shell::gtk::GtkWebPlatform>();
        platform = made.get();
        return made;
    };
    auto app = tarnelle::start_application(seam);
    if (!app.open_windows()) return 1;
    auto page = [&](const std::string& body) { return call_in_page(platform->web_view(), body).value.value_or(Json()); };

    // The first paint as the web view itself records it.
    Json paint;
    if (!run_until([&] {
            paint = page("const e = performance.getEntriesByType('paint');"
                         " return e.length ? performance.timeOrigin + e[0].startTime : null;");
            return paint.is_number();
        }))
        return 1;
    const double first_paint = paint.get<double>();

    char pattern[] = "/tmp/tarnelle-figures-XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    const fs::path song = dir / "three minutes.wav";
    write_song(song, 180);
    if (!run_until([&] { return app.bridge().listener_count() > 0; })) return 1;

    const double dropped = now_ms();
    platform->drop_uris(0, {"file://" + song.string()}, 100, 100);
    const char* waveform_drawn = R"(
        const c = document.querySelector('.waveform-canvas');
        if (!c || document.querySelector('.loading-overlay')) return null;
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let inked = 0;
        for (let i = 0; i < d.length; i += 16) if (d[i + 3] > 0 && d[i] < 200) inked++;
        return inked > 100 ? Date.now() : null;)";
    Json shown;
    if (!run_until([&] { return (shown = page(waveform_drawn)).is_number(); }, std::chrono::seconds(120))) return 1;
    const double waveform = shown.get<double>();

    // Idle: the key analysis has answered and nothing else is under way.
    run_until([&] {
        return page("const k = document.querySelector('h2.display-4');"
                    " return k && k.textContent !== '-' && k.textContent !== 'Analyzing...';") == true;
    }, std::chrono::seconds(120));
    const Memory memory = memory_of_tree();

    std::printf("exec_to_first_paint_ms %.0f\n", first_paint - started);
    std::printf("exec_to_waveform_shown_ms %.0f (song dropped as soon as the page listened)\n", waveform - started);
    std::printf("drop_to_waveform_shown_ms %.0f (180 s stereo WAV, 31.8 MB)\n", waveform - dropped);
    std::printf("idle_memory_pss_mib %.1f over %d processes (rss %.1f MiB)\n", memory.pss_kib / 1024.0,
                memory.processes, memory.rss_kib / 1024.0);
    fs::remove_all(dir);
    std::fflush(stdout);
    std::_Exit(0);
}
