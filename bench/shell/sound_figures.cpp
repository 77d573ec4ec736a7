// Measures what a listener hears of the player on its real window, at the
// sound server's monitor, with a 20 s sweep whose frequency tells the track
// position heard: how soon a click on Play is heard (the first after the
// load, after pauses of 1 s, 8 s and 60 s, with no stream of our own), what
// is heard after a seek while paused and while playing, how far the heard
// position skips across a plain Pause and Play and across one with a new
// pitch or speed set while paused (and how soon those two Plays are heard,
// and whether at the new setting), the longest silence
// at a loop's repeat over the track's end at three speeds (these with a
// silent stream of our own, so that the recording has no holes), and the
// web process's CPU and the streams open 20-30 s after a pause. Also how
// soon a bare stream is heard, and in the page's clock when the context runs
// and the stage's first callback comes after each Play. Run under a display,
// a session bus and a sound server of its own (measure_sound.sh); prints one
// "name value" line a figure ("nan" where it could not be taken), notes on
// standard error.
//
// Clicks and the recording share CLOCK_MONOTONIC. A click is its press as the
// page's first listener saw it, in the page's clock (performance.now()),
// which goes onto the monotonic one by an offset taken over the quickest of
// ten round trips into the page: the error is half that trip and the page
// clock's millisecond. The press reaches the page a few milliseconds after
// xdotool gives it to the X server, which this leaves out. The recording
// places each sample under a millisecond after it reached the monitor, and
// the sink fills the monitor up to its latency (10 ms, parec's) ahead of its
// own clock: a figure may come out up to about 10 ms early.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <stdlib.h>

#include "app_probes.hpp"
#include "monitor_recording.hpp"
#include "window_driver.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarnelle::bench::Page;
using tarnelle::window_test::across_pause;
using tarnelle::window_test::ChildProgram;
using tarnelle::window_test::click_in_page;
using tarnelle::window_test::fitted_speed;
using tarnelle::window_test::Json;
using tarnelle::window_test::kSweepSeconds;
using tarnelle::window_test::MonitorRecorder;
using tarnelle::window_test::monotonic_now;
using tarnelle::window_test::Recording;
using tarnelle::window_test::run_for;
using tarnelle::window_test::run_tool;
using tarnelle::window_test::SilentStream;

const double kNaN = std::nan("");

// One "name value" line, at once: a run that fails later keeps what it took.
void figure(const std::string& name, double value) {
    if (std::isnan(value))
        std::printf("%s nan\n", name.c_str());
    else
        std::printf("%s %.1f\n", name.c_str(), value);
    std::fflush(stdout);
}

double ms_since(std::optional<double> at, double since) { return at ? (*at - since) * 1000 : kNaN; }

// Runs the main loop until the monotonic clock reads `at`.
void run_until_time(double at) {
    const double left = at - monotonic_now();
    if (left > 0) run_for(std::chrono::milliseconds(std::lround(left * 1000)));
}

// The first sound at or after t, waiting for it up to `seconds` after t.
std::optional<double> heard_after(const MonitorRecorder& recorder, double t, double seconds = 6) {
    run_until_time(t + 1.2);
    for (;;) {
        if (const auto heard = recorder.recording().first_sound_after(t)) return heard;
        if (monotonic_now() > t + seconds) return std::nullopt;
        run_for(250ms);
    }
}

// What is heard after a seek to `target` (track seconds) at a press at t, up
// to `to`: when the new spot was first heard, and how much of other spots
// came meanwhile (tone windows of 10 ms whose position is off the new one).
struct AfterSeek {
    std::optional<double> new_at;
    double old_ms = 0;
};
AfterSeek after_seek(const Recording& recording, double t, double to, double target, double speed) {
    constexpr double half_window = 0.5 * Recording::kToneWindow / tarnelle::window_test::kRecordRate;
    AfterSeek seen;
    double old_until = t;
    std::optional<double> first_new;
    for (const auto& h : recording.positions(t, to)) {
        const bool at_new = h.position > target - 0.3 && h.position < target + 0.3 + (h.time - t) * speed;
        if (at_new && !first_new) first_new = h.time;
        if (!at_new) {
            seen.old_ms += 1000.0 * Recording::kToneHop / tarnelle::window_test::kRecordRate;
            if (!first_new) old_until = h.time + half_window;
        }
    }
    if (!first_new) return seen;
    // The onset exactly where silence came before it; else where the last
    // window of the old spot ended (the windows across the change hold two tones).
    const auto onset = recording.first_sound_after(old_until);
    seen.new_at = onset && *onset <= *first_new ? *onset : *first_new - half_window;
    return seen;
}

// The longest silence at each of the first repeats heard between two times:
// between the last tone near the track's end and the first back near the
// range's start, in ms (0 where none came, nan for a repeat not heard).
std::vector<double> repeat_silences(const Recording& recording, double from, double to, double start, int repeats) {
    const auto heard = recording.positions(from, to);
    std::vector<double> longest;
    for (std::size_t i = 1; i < heard.size() && static_cast<int>(longest.size()) < repeats; ++i) {
        if (heard[i - 1].position < kSweepSeconds - 2 || heard[i].position > start + 1.5) continue;
        double run = 0;
        for (const auto& r : recording.silent_runs(heard[i - 1].time, heard[i].time)) run = std::max(run, r.seconds);
        longest.push_back(run * 1000);
    }
    longest.resize(repeats, kNaN);
    return longest;
}

// The page's clock against the monotonic one.
struct PageClock {
    double offset_ms = 0;  // page ms less monotonic ms
    double error_ms = std::numeric_limits<double>::infinity();
    double monotonic(double page_ms) const { return (page_ms - offset_ms) / 1000; }
};

PageClock page_clock(const Page& page) {
    PageClock best;
    for (int i = 0; i < 10; ++i) {
        const double before = monotonic_now();
        const Json now = page("return performance.now();");
        const double after = monotonic_now();
        if (!now.is_number()) continue;
        if (const double half = (after - before) * 500; half < best.error_ms)
            best = {now.get<double>() - (before + after) * 500, half};
    }
    return best;
}

class Player {
public:
    Player(WebKitWebView* view, const MonitorRecorder& recorder)
        : page(view),
          recorder_(recorder),
          window_(tarnelle::window_test::xid_of(gtk_widget_get_toplevel(GTK_WIDGET(view)))) {}

    const Page page;
    PageClock clock;

    // A real click on the element: its press on the monotonic clock, nan when it did not come.
    double click(const std::string& selector) {
        return pressed([&] { return click_in_page(page.view(), selector); });
    }

    // A real click on the waveform at a track time (the view is not zoomed);
    // its press, and the time it seeks to from the pixel it hit.
    double click_waveform(double seconds, double& target) {
        const Box box = canvas();
        const long x = std::lround(box.left + box.width * seconds / kSweepSeconds);
        target = (static_cast<double>(x) - box.left) / box.width * kSweepSeconds;
        return pressed(
            [&] { return xdotool({"mousemove", "--window", window_, std::to_string(x), box.middle(), "click", "1"}); });
    }

    // A drag over the waveform from a track time to past its right end, which
    // selects the range up to the end and starts playing it.
    double drag_to_end(double seconds) {
        const Box box = canvas();
        const std::string from = std::to_string(std::lround(box.left + box.width * seconds / kSweepSeconds));
        const std::string inside = std::to_string(std::lround(box.left + box.width - 4));
        const std::string past = std::to_string(std::lround(box.left + box.width + 30));
        return pressed([&] {
            return xdotool({"mousemove", "--window", window_,     from,       box.middle(), "mousedown", "1",
                            "sleep",     "0.1",      "mousemove", "--window", window_,      inside,      box.middle(),
                            "sleep",     "0.1",      "mousemove", "--window", window_,      past,        box.middle(),
                            "sleep",     "0.1",      "mouseup",   "1"});
        });
    }

    bool playing() const {
        return page("return Boolean(document.querySelector('button[aria-label=\"Pause\"]'));") == true;
    }

    double play() {
        const double at = click("button[aria-label=\"Play\"]");
        return page.wait_for("document.querySelector('button[aria-label=\"Pause\"]')", 10) ? at : kNaN;
    }
    // The press of a click on Pause, nan when it did not pause.
    double paused_at() {
        const double at = click("button[aria-label=\"Pause\"]");
        return !std::isnan(at) && page.wait_for("document.querySelector('button[aria-label=\"Play\"]')", 10) ? at
                                                                                                             : kNaN;
    }
    bool pause() { return !std::isnan(paused_at()); }

    // A slider moved as a drag would.
    void slide(const std::string& label, double value) const {
        const std::string input = "document.querySelector('input[aria-label=\"" + label + "\"]')";
        page("const s = " + input +
             "; Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(s, '" +
             std::to_string(value) + "'); s.dispatchEvent(new Event('input', { bubbles: true })); return null;");
    }

    double position() const {
        const Json shown = page("return parseFloat(document.querySelector('input[aria-label=\"Position\"]').value);");
        return shown.is_number() ? shown.get<double>() : kNaN;
    }
    // Plays on until the shown position reaches `seconds` (or 20 s have passed).
    void play_to(double seconds) {
        const double until = monotonic_now() + 20;
        while (!(position() >= seconds) && monotonic_now() < until) run_for(100ms);
    }

    // A Play whose sound is timed: prints name_heard_ms and, in the page's
    // clock, name_running_ms (nan: the context ran already) and
    // name_callback_ms, and from that callback to the first sound. Its
    // press, nan when it did not start playing.
    double timed_play(const std::string& name) {
        const double at = play();
        if (std::isnan(at)) {
            std::fprintf(stderr, "%s: the click on Play did not start playing\n", name.c_str());
            return kNaN;
        }
        const Recording before = recorder_.recording();
        const bool quiet = before.level(before.index_at(at - 0.1), before.index_at(at)) < Recording::kSilentDb;
        const auto heard = heard_after(recorder_, at);
        if (!quiet) std::fprintf(stderr, "%s: the click came while sound was still heard\n", name.c_str());
        figure(name + "_heard_ms", quiet ? ms_since(heard, at) : kNaN);
        page.wait_for("window.startFigures.callback !== null", 5);
        const Json f = page("return window.startFigures;");
        const auto since_click = [&](const char* key) {
            return f[key].is_number() ? f[key].get<double>() - f["click"].get<double>() : kNaN;
        };
        figure(name + "_running_ms", since_click("running"));
        figure(name + "_callback_ms", since_click("callback"));
        figure(name + "_callback_to_heard_ms", f["callback"].is_number() && quiet
                                                   ? ms_since(heard, clock.monotonic(f["callback"].get<double>()))
                                                   : kNaN);
        return at;
    }

private:
    struct Box {
        double left, top, width, height;
        std::string middle() const { return std::to_string(std::lround(top + height / 2)); }
    };
    Box canvas() const {
        const Json r = page(
            "const r = document.querySelector('.waveform-canvas').getBoundingClientRect();"
            " return [r.left, r.top, r.width, r.height];");
        return {r[0].get<double>(), r[1].get<double>(), r[2].get<double>(), r[3].get<double>()};
    }
    static bool xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return run_tool(std::move(args)) == 0;
    }
    // The press of a click that `send` gives, once the page has seen it.
    template <class Send>
    double pressed(const Send& send) {
        page("window.startFigures.click = null; return null;");
        if (!send() || !page.wait_for("window.startFigures.click !== null", 5)) return kNaN;
        return clock.monotonic(page("return window.startFigures.click;").get<double>());
    }

    const MonitorRecorder& recorder_;
    std::string window_;
};

// From the start of a bare pacat stream of the sweep to its first sound,
// with no other stream playing: what a new stream at the sink costs.
double bare_stream_ms(const MonitorRecorder& recorder, const fs::path& sweep) {
    run_for(1500ms);
    const double start = monotonic_now();
    ChildProgram pacat({"pacat", "--playback", "--file-format=wav", sweep.string()});
    const auto heard = heard_after(recorder, start);
    pacat.stop();
    run_for(1000ms);
    return ms_since(heard, start);
}

// The skip in ms across a Pause and a Play (nan where either press failed or
// no tone came either side).
double skip_ms(const Recording& recording, double pause, double play) {
    if (std::isnan(pause) || std::isnan(play)) return kNaN;
    const auto across = across_pause(recording, pause, play);
    return across ? across->skip() * 1000 : kNaN;
}

// After a Play with a new pitch (this ratio) set while paused: the skip in
// ms, to the first tone at whichever pitch it came (one at the old pitch
// reads within a second of where the Pause was), and how long the old pitch
// was heard in the 1.5 s after the Play.
std::pair<double, double> after_pitch_change(const Recording& recording, double pause, double play,
                                             double pitch_ratio) {
    if (std::isnan(pause) || std::isnan(play)) return {kNaN, kNaN};
    const auto across = across_pause(recording, pause, play, pitch_ratio);
    if (!across) return {kNaN, kNaN};
    double skip = across->skip(), old_ms = 0;
    bool first = true;
    for (const auto& h : recording.positions(play, play + 1.5)) {
        if (std::abs(h.position - across->before.position) >= 1) continue;
        if (first && h.time <= across->after.time) skip = h.position - across->before.position;
        first = false;
        old_ms += 1000.0 * Recording::kToneHop / tarnelle::window_test::kRecordRate;
    }
    return {skip * 1000, old_ms};
}

// Pause and Play, plain and with a new pitch (+12 st) or speed (1.5x) set
// while paused: the skip of each, and for the two with a change when they
// were heard and whether at the new setting (the old pitch heard, the speed
// over the first 0.4 s as the window suite fits it). From a seek to 1 s
// while paused; it ends paused near 10 s at 1x and the old pitch. The
// silent stream plays.
bool across_a_pause(Player& player, const MonitorRecorder& recorder) {
    double target = 1;
    player.click_waveform(1, target);
    run_for(500ms);
    if (std::isnan(player.play())) return false;
    player.play_to(2.5);
    const double plain_pause = player.paused_at();
    run_for(1000ms);
    const double plain_play = player.play();
    run_until_time(plain_play + 1.5);
    figure("pause_play_skip_ms", skip_ms(recorder.recording(), plain_pause, plain_play));

    // Pause, the slider set while paused, Play; heard for 2 s. The presses of
    // the Pause and the Play.
    const auto change_while_paused = [&](const char* slider, double value, const char* name) {
        const double paused = player.paused_at();
        run_for(500ms);
        player.slide(slider, value);
        run_for(500ms);
        const double played = player.timed_play(name);
        run_until_time(played + 2);
        return std::pair{paused, played};
    };
    // Paused again, and the slider back.
    const auto undo = [&](const char* slider, double value) {
        if (!player.pause()) return false;
        player.slide(slider, value);
        run_for(500ms);
        return true;
    };

    player.play_to(3.5);
    const auto [pitch_pause, pitch_play] = change_while_paused("Pitch", 12, "pitch_paused");
    const auto [pitch_skip, old_pitch] = after_pitch_change(recorder.recording(), pitch_pause, pitch_play, 2);
    figure("pitch_paused_skip_ms", pitch_skip);
    figure("pitch_paused_old_pitch_ms", old_pitch);
    if (!undo("Pitch", 0)) return false;

    if (std::isnan(player.play())) return false;
    run_for(1500ms);
    const auto [speed_pause, speed_play] = change_while_paused("Speed", 1.5, "speed_paused");
    const Recording sped = recorder.recording();
    figure("speed_paused_skip_ms", skip_ms(sped, speed_pause, speed_play));
    double first_speed = kNaN;
    if (const auto across = across_pause(sped, speed_pause, speed_play))
        first_speed = 100 * fitted_speed(sped.positions(speed_play, speed_play + 1), across->after.time,
                                         across->after.time + 0.4);
    figure("speed_paused_first_400ms_speed_percent", first_speed);
    return undo("Speed", 1);
}

int measure(tarnelle::shell::ShellApp& app, tarnelle::shell::gtk::GtkWebPlatform& platform,
            const MonitorRecorder& recorder, const fs::path& sweep) {
    Player player(platform.web_view(), recorder);
    const Page& page = player.page;
    if (!tarnelle::bench::drop_zone_ready(app, page)) {
        std::fprintf(stderr, "the page never showed its drop zone\n");
        return 1;
    }
    const int web = tarnelle::bench::child_named("WebKitWebProcess");
    page(tarnelle::bench::kStartFiguresHook);
    if (!web || !tarnelle::bench::drop_and_settle(platform, page, sweep)) {
        std::fprintf(stderr, "no web process, or the sweep's waveform and key never settled\n");
        return 1;
    }
    run_for(2000ms);
    player.clock = page_clock(page);
    figure("click_clock_error_ms", player.clock.error_ms + 1);

    // With no stream of ours: where none plays, the sink's timing is the player's alone.
    if (std::isnan(player.timed_play("first_play"))) return 1;
    const Json rate = page("return window.startFigures.rate;");
    figure("block_ms", rate.is_number() ? 1000.0 * 8192 / rate.get<double>() : kNaN);
    for (const int pause_s : {1, 8, 60}) {
        run_for(1000ms);
        if (!player.pause()) return 1;
        const double paused = monotonic_now();
        if (pause_s == 60) {
            run_until_time(paused + 20);
            figure("paused_20_30s_web_cpu_percent", tarnelle::bench::cpu_percent_over(web, 10));
            figure("paused_30s_streams", tarnelle::window_test::sound_streams());
        }
        run_until_time(paused + pause_s);
        if (std::isnan(player.timed_play("play_after_" + std::to_string(pause_s) + "s"))) return 1;
    }

    const SilentStream silence;
    if (!silence.started()) {
        std::fprintf(stderr, "the silent stream did not start\n");
        return 1;
    }
    // A seek while paused: what of the old spot comes before the new one.
    player.play_to(8);
    if (!player.pause()) return 1;
    run_for(1000ms);
    double target = 3;
    player.click_waveform(3, target);
    run_for(500ms);
    const double play = player.play();
    run_until_time(play + 2.5);
    const AfterSeek paused_seek = after_seek(recorder.recording(), play, play + 2.5, target, 1);
    figure("seek_paused_old_ms", std::isnan(play) ? kNaN : paused_seek.old_ms);
    figure("seek_paused_new_ms", ms_since(paused_seek.new_at, play));

    player.play_to(8);
    const double seek = player.click_waveform(3, target);
    run_until_time(seek + 2);
    figure("seek_playing_new_ms", ms_since(after_seek(recorder.recording(), seek, seek + 2, target, 1).new_at, seek));
    if (!player.pause()) return 1;
    if (!across_a_pause(player, recorder)) return 1;

    // LOOP over the track's end: a range from 15 s dragged past the end repeats.
    constexpr double start = 15;
    if (std::isnan(player.click("button[title=\"Toggle Loop Selection\"]")) ||
        !page.wait_for("document.querySelector('button[title=\"Toggle Loop Selection\"].active')", 5)) {
        std::fprintf(stderr, "LOOP did not turn on\n");
        return 1;
    }
    for (const double speed : {0.5, 1.0, 1.5}) {
        run_for(500ms);
        player.slide("Speed", speed);
        run_for(300ms);
        const double dragged = player.drag_to_end(start);
        const Json range =
            page("const p = document.querySelector('input[aria-label=\"Position\"]'); return [+p.min, +p.max];");
        std::fprintf(stderr, "loop at %.1fx over %s\n", speed, range.dump().c_str());
        const double pass = (kSweepSeconds - start) / speed;
        run_until_time(dragged + 3 * pass + 1.2);
        const auto silences = repeat_silences(recorder.recording(), dragged, monotonic_now(), start, 3);
        char label[32];
        std::snprintf(label, sizeof label, "loop_%.1fx_silence", speed);
        for (std::size_t i = 0; i < silences.size(); ++i)
            figure(std::string(label) + std::to_string(i + 1) + "_ms", silences[i]);
        if (player.playing() && !player.pause()) return 1;
    }
    return 0;
}

}  // namespace

int main() {
    char pattern[] = "/tmp/tarnelle-sound-XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    const fs::path sweep = dir / "sweep.wav";
    tarnelle::window_test::write_sweep(sweep);
    std::optional<MonitorRecorder> recorder(std::in_place);
    if (recorder->recording().size() == 0) {
        std::fprintf(stderr, "nothing came from the sink's monitor\n");
        return 1;
    }
    figure("bare_stream_heard_ms", bare_stream_ms(*recorder, sweep));
    const int status = tarnelle::bench::with_app_window(
        [&](auto& app, auto& platform) { return measure(app, platform, *recorder, sweep); });
    recorder.reset();
    fs::remove_all(dir);
    std::fflush(stdout);
    // As app_figures: the web view's teardown at exit is none of this benchmark's business.
    std::_Exit(status);
}
