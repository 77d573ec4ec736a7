// Measures the program on its real window: time from exec to the page's first
// paint, to a dropped song's waveform on screen, and the memory of all of the
// program's processes at idle with that song loaded. Run under a display
// (measure_app.sh); prints one figure a line.
//
// With --activity=SONG it measures instead what the web process costs while
// the user does nothing: its CPU time over 5 s at the drop zone, with SONG
// loaded and paused, playing it at 1.0x and paused after playing, the streams
// open at the sound server while paused, the resident memory of the three
// processes with the song loaded, and how soon a real click on Play starts
// the audio after pauses of 1 s and 60 s; it prints tables.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "app_probes.hpp"
#include "lib/startup.hpp"
#include "shell/webkitgtk/gtk_platform.hpp"
#include "window_driver.hpp"

namespace {

namespace fs = std::filesystem;
using tarnelle::bench::child_named;
using tarnelle::bench::cpu_percent_over;
using tarnelle::window_test::call_in_page;
using tarnelle::window_test::click_in_page;
using tarnelle::window_test::Json;
using tarnelle::window_test::run_until;
using tarnelle::window_test::sound_streams;

// Milliseconds since the epoch at which this process was started (exec).
double process_start_ms() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold spaces or brackets, so parsing starts after the
    // last ')'; the +2 skips ") " and leaves field 3, the state, first.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i) fields >> field;  // field 22: start time in clock ticks after boot
    // Clock ticks to milliseconds: 12345 ticks at 100 ticks a second give 123450 ms after boot.
    const double start_after_boot_ms = std::stod(field) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    timespec boot{}, real{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    clock_gettime(CLOCK_REALTIME, &real);
    const double now_real_ms = real.tv_sec * 1e3 + real.tv_nsec / 1e6;
    const double now_boot_ms = boot.tv_sec * 1e3 + boot.tv_nsec / 1e6;
    // Real time minus time since boot is the epoch time of boot; adding the start after boot gives
    // the exec time in epoch milliseconds, the basis of the page's Date.now() and
    // performance.timeOrigin.
    return now_real_ms - now_boot_ms + start_after_boot_ms;
}

// The same real-time clock as process_start_ms, so differences between the two are in
// milliseconds.
double now_ms() {
    timespec real{};
    clock_gettime(CLOCK_REALTIME, &real);
    return real.tv_sec * 1e3 + real.tv_nsec / 1e6;
}

// A stereo 16-bit PCM song of a chord, seconds long.
void write_song(const fs::path& path, int seconds) {
    constexpr int rate = 44100, channels = 2;
    // For 180 s: 7,938,000 frames and 31,752,000 data bytes at four bytes a frame.
    const std::uint32_t frames = static_cast<std::uint32_t>(rate * seconds), bytes = frames * channels * 2;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    // A 44-byte header: the RIFF size is the file size less 8 (36 plus the data), the fmt chunk is
    // 16 bytes of PCM format 1, byte rate 176400, block align 4, 16 bits.
    out.write("RIFF", 4), u32(36 + bytes), out.write("WAVEfmt ", 8), u32(16), u16(1), u16(channels), u32(rate),
        u32(rate * channels * 2), u16(channels * 2), u16(16), out.write("data", 4), u32(bytes);
    std::vector<std::int16_t> block;
    block.reserve(frames * channels);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // Swings between 0 and 1 with a 4 s period, so the drawn waveform rises and falls.
        const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 0.25 * t);
        // Three sines at 220, 261.63 and 329.63 Hz sum to at most 3; times 0.3 and the envelope
        // the value stays within 0.9.
        const double v =
            envelope * 0.3 *
            (std::sin(2 * M_PI * 220.0 * t) + std::sin(2 * M_PI * 261.63 * t) + std::sin(2 * M_PI * 329.63 * t));
        // Scaled by 0.9 of full scale, the peak stays near 24000, well inside int16.
        block.push_back(static_cast<std::int16_t>(std::lround(v * 32767 * 0.9)));
        // The right channel repeats the left sample.
        block.push_back(block.back());
    }
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
}

struct Memory {
    // Sums in KiB over every process of the tree.
    long pss_kib = 0;
    long rss_kib = 0;
    // Counts each process visited, including those whose figures read as 0.
    int processes = 0;
};

// The number after the first line starting with name; stol skips the spaces and stops at " kB". It
// is 0 when the file cannot be read or lacks the field.
long field_kib(const std::string& file, const std::string& name) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(name)) return std::stol(line.substr(name.size()));
    return 0;
}

// This process and every process below it (the web view's helpers).
Memory memory_of_tree() {
    // Grows while it is walked, so an index loop is used; each added pid is scanned for its own
    // children in turn, which finds grandchildren too.
    std::vector<int> tree{getpid()};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const auto name = entry.path().filename().string();
            // Only numeric entries under /proc are processes.
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            // Empty when the process ended between the listing and the read.
            if (text.empty()) continue;
            std::istringstream fields(text.substr(text.rfind(')') + 2));
            std::string state;
            int parent = 0;
            // After ") " come the state and then the parent pid.
            fields >> state >> parent;
            if (parent == tree[i]) tree.push_back(std::stoi(name));
        }
    }
    Memory memory;
    for (const int pid : tree) {
        const auto rollup = "/proc/" + std::to_string(pid) + "/smaps_rollup";
        // PSS splits shared pages among the processes that map them, so the sum counts them once;
        // RSS is summed beside it for comparison.
        memory.pss_kib += field_kib(rollup, "Pss:");
        memory.rss_kib += field_kib(rollup, "Rss:");
        ++memory.processes;
    }
    return memory;
}

// The KiB figure over 1024.
double rss_mib(int pid) { return field_kib("/proc/" + std::to_string(pid) + "/smaps_rollup", "Rss:") / 1024.0; }

// Steps in a fixed order: drop zone, helper processes, CPU at rest, the timing hook, the song, CPU
// paused, playing and paused again, then five Play rounds after each pause length. Any failure
// prints why and returns 1.
int activity(tarnelle::shell::ShellApp& app, tarnelle::shell::gtk::GtkWebPlatform& platform, const fs::path& song) {
    const tarnelle::bench::Page page(platform.web_view());
    auto wait_for = [&](const std::string& condition, int seconds) { return page.wait_for(condition, seconds); };
    if (!tarnelle::bench::drop_zone_ready(app, page)) {
        std::fprintf(stderr, "the page never showed its drop zone\n");
        return 1;
    }
    // child_named gives 0 when no such child exists.
    const int web = child_named("WebKitWebProcess"), network = child_named("WebKitNetworkProcess");
    if (!web || !network) {
        std::fprintf(stderr, "no web or network process below the app\n");
        return 1;
    }
    // A condition that never holds just runs the main loop for the full time, so the window keeps
    // working while waiting.
    run_until([] { return false; }, std::chrono::seconds(3));  // start-up settles
    const double at_drop_zone = cpu_percent_over(web, 5);

    // From a click to the context running and to the stage's next callback:
    // in before the song loads.
    page(tarnelle::bench::kStartFiguresHook);

    // True once the waveform and the key are shown and Play is enabled.
    const bool settled = tarnelle::bench::drop_and_settle(platform, page, song);
    if (!settled) {
        std::fprintf(stderr, "the song's waveform and key never settled\n");
        return 1;
    }
    run_until([] { return false; }, std::chrono::seconds(2));
    const double paused = cpu_percent_over(web, 5);
    // Resident memory of these three processes alone, unlike the whole tree walked by
    // memory_of_tree.
    const double app_mib = rss_mib(getpid()), web_mib = rss_mib(web), network_mib = rss_mib(network);

    struct Start {
        double running_ms = std::nan("");  // not a number: the context was running already
        double callback_ms = std::nan("");
    };
    // Waits up to 30 s for Pause to appear and 10 s for the stage's callback; both times are
    // measured from the click the hook noted, in the page's clock.
    auto click_play = [&](Start& start) {
        if (!click_in_page(platform.web_view(), "button[aria-label=\"Play\"]") ||
            !wait_for("document.querySelector('button[aria-label=\"Pause\"]')", 30) ||
            !wait_for("window.startFigures.callback !== null", 10))
            return false;
        const Json f = page("return window.startFigures;");
        // running stays null when the context was already running before the click.
        if (f["running"].is_number()) start.running_ms = f["running"].get<double>() - f["click"].get<double>();
        start.callback_ms = f["callback"].get<double>() - f["click"].get<double>();
        return true;
    };
    auto click_pause = [&] {
        return click_in_page(platform.web_view(), "button[aria-label=\"Pause\"]") &&
               wait_for("document.querySelector('button[aria-label=\"Play\"]')", 30);
    };
    Start first;
    if (!click_play(first)) {
        std::fprintf(stderr, "the click on play did not start playback\n");
        return 1;
    }
    // Two seconds of playback before the CPU window.
    run_until([] { return false; }, std::chrono::seconds(2));
    auto position = [&] {
        const Json shown = page("return parseFloat(document.querySelector('input[aria-label=\"Position\"]').value);");
        return shown.is_number() ? shown.get<double>() : std::nan("");
    };
    // Positions are read around the 5 s window; if the field is not a number the result is NaN.
    const double from = position();
    const double playing = cpu_percent_over(web, 5);
    const double advanced = position() - from;
    const int streams_playing = sound_streams();

    if (!click_pause()) {
        std::fprintf(stderr, "the click on pause did not pause\n");
        return 1;
    }
    run_until([] { return false; }, std::chrono::seconds(3));
    const double paused_after = cpu_percent_over(web, 5);
    const int streams_paused = sound_streams();

    // Five rounds for each pause length, 1 s and 60 s; each round plays 1 s and pauses.
    std::vector<std::pair<int, std::vector<Start>>> starts{{1, {}}, {60, {}}};
    for (auto& [pause_s, rounds] : starts) {
        for (int round = 0; round < 5; ++round) {
            run_until([] { return false; }, std::chrono::seconds(pause_s));
            Start start;
            if (!click_play(start)) {
                std::fprintf(stderr, "after a pause of %d s the click on play did not start playback\n", pause_s);
                return 1;
            }
            rounds.push_back(start);
            run_until([] { return false; }, std::chrono::seconds(1));
            if (!click_pause()) {
                std::fprintf(stderr, "the click on pause did not pause\n");
                return 1;
            }
        }
    }
    // One block is 8192 frames at the rate the hook took from the context, e.g. 8192 / 48000 gives
    // 170.7 ms.
    const double block_ms = 1000.0 * 8192 / page("return window.startFigures.rate;").get<double>();

    std::printf("song: %s\n", song.filename().c_str());
    std::printf("web process CPU over 5 s (user+system, %% of one core)\n");
    std::printf("  %-34s %7.1f\n", "drop zone", at_drop_zone);
    std::printf("  %-34s %7.1f\n", "song loaded, paused", paused);
    std::printf("  %-34s %7.1f   (shown position advanced %.2f s)\n", "playing at 1.0x", playing, advanced);
    std::printf("  %-34s %7.1f\n", "paused after playing", paused_after);
    std::printf("streams open at the sound server: playing %d, paused after playing %d\n", streams_playing,
                streams_paused);
    std::printf("resident memory with the song loaded (MiB)\n");
    std::printf("  %-34s %7.1f\n", "app", app_mib);
    std::printf("  %-34s %7.1f\n", "WebKitWebProcess", web_mib);
    std::printf("  %-34s %7.1f\n", "WebKitNetworkProcess", network_mib);
    std::printf("  %-34s %7.1f\n", "all three", app_mib + web_mib + network_mib);
    // NaN prints as "-".
    auto ms = [](double v) { return std::isnan(v) ? std::string("-") : std::to_string(std::lround(v)); };
    // Median, minimum and maximum of the five rounds (index 2 is the median); a single NaN marks
    // the whole column as already running.
    auto spread = [&](const std::vector<Start>& rounds, double Start::* field) {
        std::vector<double> values;
        for (const auto& r : rounds) values.push_back(r.*field);
        if (std::any_of(values.begin(), values.end(), [](double v) { return std::isnan(v); }))
            return std::string("- (already running)");
        std::sort(values.begin(), values.end());
        return ms(values[values.size() / 2]) + " (" + ms(values.front()) + "-" + ms(values.back()) + ")";
    };
    std::printf("from the click on Play, in the page's clock (ms; one block is %.0f ms)\n", block_ms);
    std::printf("  %-20s %-24s %s\n", "", "context running", "stage's next callback");
    std::printf("  %-20s %-24s %s\n", "first Play", ms(first.running_ms).c_str(), ms(first.callback_ms).c_str());
    for (const auto& [pause_s, rounds] : starts) {
        const std::string label = "after " + std::to_string(pause_s) + " s paused";
        std::printf("  %-20s %-24s %s   (median (min-max) of 5)\n", label.c_str(),
                    spread(rounds, &Start::running_ms).c_str(), spread(rounds, &Start::callback_ms).c_str());
    }
    // Written as a negated test so that a NaN advance fails too: 4.4 s or NaN prints INVALID and
    // returns 1.
    if (!(std::abs(advanced - 5.0) <= 0.5)) {
        std::printf("INVALID: playback did not keep time (5 +- 0.5 s expected)\n");
        return 1;
    }
    return 0;
}

// Start-up, the song's road to the screen and memory at idle; prints one figure a line.
int startup_figures(tarnelle::shell::ShellApp& app, tarnelle::shell::gtk::GtkWebPlatform& platform, double started) {
    const tarnelle::bench::Page page(platform.web_view());

    // The first paint as the web view itself records it.
    Json paint;
    // Returns 1 when no paint entry appears before run_until gives up; timeOrigin plus startTime
    // is in epoch milliseconds, like started.
    if (!run_until([&] {
            paint = page(
                "const e = performance.getEntriesByType('paint');"
                " return e.length ? performance.timeOrigin + e[0].startTime : null;");
            return paint.is_number();
        }))
        return 1;
    const double first_paint = paint.get<double>();

    // mkdtemp replaces the X's in place, hence a writable array.
    char pattern[] = "/tmp/tarnelle-figures-XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    const fs::path song = dir / "three minutes.wav";
    write_song(song, 180);
    // The song is dropped only once the shell has a listener, so the drop is not sent before the
    // page can take it.
    if (!run_until([&] { return app.bridge().listener_count() > 0; })) return 1;

    // Taken just before the drop, so drop_to_waveform includes the drop call itself.
    const double dropped = now_ms();
    platform.drop_uris(0, {"file://" + song.string()}, 100, 100);
    // Looks at every fourth pixel (16 bytes); more than 100 opaque pixels with red below 200 count
    // as a drawn waveform; the value is the page's Date.now().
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
    run_until(
        [&] {
            // Waits up to 120 s; the result is not checked, so memory is read even if the key
            // never shows.
            return page(
                       "const k = document.querySelector('h2.display-4');"
                       " return k && k.textContent !== '-' && k.textContent !== 'Analyzing...';") == true;
        },
        std::chrono::seconds(120));
    const Memory memory = memory_of_tree();

    // Both ends are epoch milliseconds, so they subtract directly.
    std::printf("exec_to_first_paint_ms %.0f\n", first_paint - started);
    std::printf("exec_to_waveform_shown_ms %.0f (song dropped as soon as the page listened)\n", waveform - started);
    std::printf("drop_to_waveform_shown_ms %.0f (180 s stereo WAV, 31.8 MB)\n", waveform - dropped);
    std::printf("idle_memory_pss_mib %.1f over %d processes (rss %.1f MiB)\n", memory.pss_kib / 1024.0,
                memory.processes, memory.rss_kib / 1024.0);
    fs::remove_all(dir);
    std::fflush(stdout);
    // _Exit skips destructors and exit handlers, so the window is not torn down; stdout is flushed
    // first because _Exit does not flush it.
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<fs::path> activity_song;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).starts_with("--activity=")) activity_song = argv[i] + 11;
    // Read before the window starts.
    const double started = process_start_ms();
    return tarnelle::bench::with_app_window([&](auto& app, auto& platform) {
        if (activity_song) {
            // This branch ends the process itself, so the lambda never returns from it.
            const int status = activity(app, platform, *activity_song);
            std::fflush(stdout);
            std::_Exit(status);
        }
        return startup_figures(app, platform, started);
    });
}
