// The player judged by ear: the sound server's monitor is recorded while the
// window plays a sweep whose frequency tells the track position, and the
// tests ask what was heard, and when. Play, Pause and the waveform are driven
// with real clicks and drags through the window system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "app_under_test.hpp"
#include "monitor_recording.hpp"
#include "window_driver.hpp"

namespace tarnelle::window_test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The stage keeps back the last 16,384 frames of a track, and it plays in
// blocks of 8192 frames.
constexpr double kStageHeldSeconds = 16384.0 / kRecordRate, kBlockSeconds = 8192.0 / kRecordRate;

struct Shared {
    AppUnderTest app;
    fs::path dir;
    fs::path sweep;
    int loads = 0;
};
Shared* shared = nullptr;

// The heard positions as runs without jumps, "from-to s (+t)" with t the
// seconds after `since` at which each began: the figures a failure shows.
std::string runs_heard(const std::vector<Recording::Heard>& heard, double since, double speed) {
    std::ostringstream out;
    out.precision(2);
    out << std::fixed;
    std::size_t begin = 0;
    for (std::size_t i = 1; i <= heard.size(); ++i) {
        const bool cut = i == heard.size() || !jumps({heard[i - 1], heard[i]}, speed, 0.15).empty();
        if (!cut) continue;
        out << heard[begin].position << "-" << heard[i - 1].position << " s (+" << heard[begin].time - since << ") ";
        begin = i;
    }
    return out.str();
}

// The suite's songs go when every test has run.
class SongFolder : public ::testing::Environment {
public:
    void TearDown() override {
        if (shared) fs::remove_all(shared->dir);
    }
};
[[maybe_unused]] const auto* const song_folder = ::testing::AddGlobalTestEnvironment(new SongFolder);

class SoundWindow : public ::testing::Test {
protected:
    // One window for the suite and the loop's table: each suite of tests
    // sets up afresh, and a second page would play on beside the first.
    static void SetUpTestSuite() {
        if (shared) return;
        shared = new Shared;
        char pattern[] = "/tmp/tarnelle-heard-XXXXXX";
        shared->dir = fs::canonical(mkdtemp(pattern));
        shared->sweep = shared->dir / "sweep.wav";
        write_sweep(shared->sweep);
        shared->app.start();
    }

    // Each test loads the sweep afresh (under a name of its own, so that the
    // page shows when this load has begun): a new stage at position 0.
    void SetUp() override {
        if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "no sound server of the suite's own (PULSE_SERVER)";
        const fs::path song = shared->dir / ("sweep " + std::to_string(++shared->loads) + ".wav");
        fs::create_hard_link(shared->sweep, song);
        shared->app.platform->drop_uris(0, {"file://" + song.string()}, 100, 100);
        ASSERT_TRUE(wait_for("document.body.innerText.includes(" + Json(song.filename().string()).dump() + ")"));
        ASSERT_TRUE(wait_for("document.querySelector('button[aria-label=\"Play\"]:not([disabled])')"));
        page(
            "if (window.clickedAt === undefined)"
            " document.addEventListener('click', () => { window.clickedAt = performance.now(); }, true);"
            " window.clickedAt = null;");
        page_clock = page_clock_offset();
        // The key analysis done: it would compete with the sound for the machine.
        ASSERT_TRUE(
            wait_for("(k => k && k.textContent !== '-' && k.textContent !== 'Analyzing...')"
                     "(document.querySelector('h2.display-4'))"));
    }

    static WebKitWebView* view() { return shared->app.view(); }
    static Json page(const std::string& body, const Json& args = Json::object()) {
        return call_in_page(view(), body, args).value.value_or(Json());
    }
    static bool wait_for(const std::string& condition, std::chrono::seconds deadline = std::chrono::seconds(60)) {
        return run_until([&] { return page("return Boolean(" + condition + ");") == true; }, deadline);
    }
    static std::string button(const std::string& label) {
        return "document.querySelector('button[aria-label=\"" + label + "\"]')";
    }
    static bool shows(const std::string& label, std::chrono::seconds deadline = std::chrono::seconds(10)) {
        return wait_for(button(label), deadline);
    }
    static std::string range_end_label() {
        const Json v = page("return document.querySelector('.progress-labels span:last-child').textContent;");
        return v.is_string() ? v.get<std::string>() : "";
    }

    // A real click on Play or Pause, and when the page got it on the
    // monotonic clock. The click tool takes tens of milliseconds to start,
    // and how many varies too much to count from the moment it was started.
    static double press(const std::string& label) {
        page("window.clickedAt = null;");
        EXPECT_TRUE(click_in_page(view(), "button[aria-label=\"" + label + "\"]")) << label;
        Json at;
        EXPECT_TRUE(run_until([&] { return (at = page("return window.clickedAt;")).is_number(); }))
            << "the page got no click on " << label;
        return at.is_number() ? page_clock + at.get<double>() / 1000 : monotonic_now();
    }
    // The page's clock (performance.now(), whole milliseconds from its own
    // origin) runs on the monotonic one: its offset, from the quickest of a
    // few round trips (within half of it, well under a millisecond).
    static double page_clock_offset() {
        double quickest = 1, offset = 0;
        for (int i = 0; i < 10; ++i) {
            const double before = monotonic_now();
            const Json now = page("return performance.now();");
            const double after = monotonic_now();
            if (now.is_number() && after - before < quickest) {
                quickest = after - before;
                offset = (before + after) / 2 - now.get<double>() / 1000;
            }
        }
        return offset;
    }
    static inline double page_clock = 0;

    // Where the waveform's playhead stands, in track seconds (null when it is
    // not drawn): the position slider shows only positions within the range.
    static std::string playhead_time() {
        return R"js((() => {
            const c = document.querySelector('.waveform-canvas');
            const row = c.getContext('2d').getImageData(0, 1, c.width, 1).data;
            for (let x = 0; x < c.width; x++) {
                const [r, g, b, a] = row.slice(4 * x, 4 * x + 4);
                if (r > 100 && r < 160 && g < 40 && b < 40 && a > 200) return x / c.width * )js" +
               std::to_string(kSweepSeconds) + R"js(;
            }
            return null;
        })())js";
    }
    static double playhead() {
        const Json t = page("return " + playhead_time() + ";");
        return t.is_number() ? t.get<double>() : -1.0;
    }

    // A slider moved as a drag would, until the page shows its new label.
    static void slide(const std::string& slider, double value, const std::string& label) {
        page(
            "const s = document.querySelector(`input[aria-label=\"${args.s}\"]`);"
            " Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(s, String(args.v));"
            " s.dispatchEvent(new Event('input', { bubbles: true }));",
            {{"s", slider}, {"v", value}});
        ASSERT_TRUE(wait_for("document.body.innerText.includes(" + Json(label).dump() + ")")) << label;
    }
    static void set_speed(double speed) {
        char label[16];
        std::snprintf(label, sizeof label, "x%.2f", speed);
        slide("Speed", speed, label);
    }
    static void set_pitch(int semitones) {
        slide("Pitch", semitones, (semitones > 0 ? "+" : "") + std::to_string(semitones) + " st");
    }

    static void set_loop(bool on) {
        const std::string button = "button[title=\"Toggle Loop Selection\"]";
        const std::string active = "document.querySelector('" + button + "').classList.contains('active')";
        if ((page("return " + active + ";") == true) != on) {
            EXPECT_TRUE(click_in_page(view(), button));
        }
        ASSERT_TRUE(wait_for(on ? active : "!" + active));
    }

    // A pixel of the waveform (at zoom 1) for a track time, and the time the
    // page reads from it; past the track's end, a pixel right of the canvas.
    struct Spot {
        int x, y;
        double time;
    };
    static Spot waveform_spot(double t) {
        const Json box = page(
            "const r = document.querySelector('.waveform-canvas').getBoundingClientRect();"
            " return [r.left, r.top, r.width, r.height];");
        const double left = box[0], top = box[1], width = box[2], height = box[3];
        const int x = t >= kSweepSeconds ? static_cast<int>(left + width) + 20
                                         : static_cast<int>(std::ceil(left + t / kSweepSeconds * width));
        const double time = std::clamp((x - left) / width * kSweepSeconds, 0.0, kSweepSeconds);
        return {x, static_cast<int>(top + height / 2), time};
    }
    // Mouse actions through the window system, at window (page) coordinates.
    static bool mouse(const std::vector<std::pair<Spot, std::string>>& steps) {
        std::vector<std::string> argv{"xdotool"};
        const std::string window = xid_of(gtk_widget_get_toplevel(GTK_WIDGET(view())));
        for (const auto& [spot, action] : steps) {
            argv.insert(argv.end(), {"mousemove", "--window", window, std::to_string(spot.x), std::to_string(spot.y),
                                     action, "1", "sleep", "0.1"});
        }
        return run_tool(argv) == 0;
    }
    // A click on the waveform at a track time: a seek there.
    static double click_waveform(double t) {
        const Spot at = waveform_spot(t);
        EXPECT_TRUE(mouse({{at, "mousedown"}, {at, "mouseup"}}));
        return at.time;
    }
    // A drag over the waveform, which selects the range and plays it from its start.
    static std::pair<double, double> drag_waveform(double from, double to) {
        const Spot a = waveform_spot(from), b = waveform_spot(to);
        EXPECT_TRUE(mouse({{a, "mousedown"}, {b, "mouseup"}}));
        return {a.time, b.time};
    }
};

// Play after the position moved while the player was paused: the first sound
// is from the new position, none from where the player had been.
void expect_play_sounds_from(const Recording& heard_by_now, double play, double target, double stale_from,
                             double stale_to) {
    const auto onset = heard_by_now.first_sound_after(play);
    ASSERT_TRUE(onset) << "nothing was heard after Play";
    const auto heard = heard_by_now.positions(*onset, play + 2.0);
    const std::string figures = "heard after Play: " + runs_heard(heard, play, 1.0);
    ASSERT_FALSE(heard.empty()) << "no tone of the sweep after Play";
    EXPECT_LT(heard.front().time - *onset, 0.03)
        << "the first sound at +" << *onset - play << " s was no single tone; " << figures;
    EXPECT_GE(heard.front().position, target - 0.05) << figures;
    EXPECT_LE(heard.front().position, target + 0.15) << figures;
    const auto stale = std::count_if(heard.begin(), heard.end(), [&](const Recording::Heard& h) {
        return h.position >= stale_from && h.position <= stale_to;
    });
    EXPECT_EQ(stale, 0) << "sound from " << stale_from << "-" << stale_to << " s; " << figures;
}

TEST_F(SoundWindow, PlayAfterASeekWhilePausedSoundsOnlyFromTheNewPosition) {
    const SilentStream silence;
    ASSERT_TRUE(silence.started());
    const MonitorRecorder monitor;
    press("Play");
    ASSERT_TRUE(shows("Pause"));
    run_for(milliseconds(8000));
    press("Pause");
    ASSERT_TRUE(shows("Play"));
    const double target = click_waveform(3.0);
    ASSERT_TRUE(run_until([&] { return std::abs(playhead() - target) < 0.05; }, std::chrono::seconds(10)))
        << "the click did not seek: the playhead stands at " << playhead();
    const double play = press("Play");
    ASSERT_TRUE(shows("Pause"));
    run_for(milliseconds(2000));
    expect_play_sounds_from(monitor.recording(), play, target, 7.0, 8.5);
}

TEST_F(SoundWindow, PlayAfterARangeStoppedAtItsEndRestartsItWithoutItsTail) {
    const SilentStream silence;
    ASSERT_TRUE(silence.started());
    const MonitorRecorder monitor;
    const auto [start, end] = drag_waveform(4.0, 8.0);
    ASSERT_TRUE(shows("Pause")) << "the drag did not play the range";
    ASSERT_TRUE(shows("Play", std::chrono::seconds(10))) << "the range did not stop at its end";
    run_for(milliseconds(500));
    const double play = press("Play");
    ASSERT_TRUE(shows("Pause"));
    run_for(milliseconds(2000));
    expect_play_sounds_from(monitor.recording(), play, start, end - 0.7, end + 0.2);
}

// Play after a new speed or pitch was set while paused goes on from what was
// last heard, as Play after a plain Pause does, and at the new setting from
// its first sound. What the stage and its node hold at a Pause depends on how
// far into a block (8192 frames) it comes, and the shown position moves only
// at the start of one: each change is tried right after a move and about
// half a block later.
struct ChangeCase {
    double speed;       // the new speed (1: as before)
    int semitones;      // the new pitch (0: as before)
    double after_move;  // seconds after a move of the shown position that the Pauses aim at
};
void PrintTo(const ChangeCase& c, std::ostream* out) {
    *out << "x" << c.speed << ", " << c.semitones << " st, paused " << c.after_move * 1000 << " ms after a move";
}
class ChangeWhilePaused : public SoundWindow, public ::testing::WithParamInterface<ChangeCase> {
protected:
    void SetUp() override {
        SoundWindow::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        set_speed(1);
        set_pitch(0);
        // When the shown position moved, polled in the page: a block's
        // callback moves it where the stage read on (every other block at 1x).
        page(
            "if (!window.shownMoves) {"
            " window.shownMoves = [];"
            " let last = null;"
            " setInterval(() => {"
            "  const v = parseFloat(document.querySelector('input[aria-label=\"Position\"]')?.value);"
            "  if (Number.isNaN(v) || v === last) return;"
            "  last = v;"
            "  window.shownMoves = [...window.shownMoves.slice(-15), { at: performance.now(), value: v }];"
            " }, 1);"
            "}");
    }
    // The other tests read the sweep untransposed, at 1x.
    void TearDown() override {
        if (IsSkipped()) return;
        set_pitch(0);
        set_speed(1);
    }

    // The moves of the shown position so far (the last few), on the monotonic clock.
    struct Move {
        double at, value;
    };
    static std::vector<Move> moves() {
        std::vector<Move> found;
        const Json all = page("return window.shownMoves;");
        if (all.is_array())
            for (const Json& m : all) found.push_back({page_clock + m["at"].get<double>() / 1000, m["value"]});
        return found;
    }

    // A Pause `into` seconds after a move of the shown position, once it has
    // passed `mark`: aimed at a move to come (they come a whole number of
    // blocks apart), less the lead a click takes. Its press, and how
    // long after the last move before it it came.
    struct Paused {
        double at, after_move;
    };
    static Paused pause_after_move(double mark, double into) {
        std::vector<Move> seen;
        const bool passed = run_until([&] {
            seen = moves();
            return seen.size() >= 2 && seen.back().value >= mark;
        });
        EXPECT_TRUE(passed) << "the shown position never passed " << mark << " s";
        if (!passed) return {press("Pause"), std::nan("")};
        const double last = seen.back().at, apart = last - seen[seen.size() - 2].at;
        const double period = std::max(1.0, std::round(apart / kBlockSeconds)) * kBlockSeconds;
        double aim = last + into;
        const double lead = click_lead();
        while (aim - lead < monotonic_now() + 0.005) aim += period;
        run_for(milliseconds(std::lround((aim - lead - monotonic_now()) * 1000)));
        const double sent = monotonic_now();
        const double at = press("Pause");
        leads.push_back(at - sent);
        double last_move = std::nan("");
        for (const Move& m : moves())
            if (m.at <= at) last_move = m.at;
        return {at, at - last_move};
    }
    // From asking for a click to the page getting it: the median of the last
    // few (the click tool's start varies by tens of milliseconds).
    static double click_lead() {
        if (leads.empty()) return 0.03;
        std::vector<double> last(leads.end() - static_cast<long>(std::min<std::size_t>(leads.size(), 5)), leads.end());
        std::nth_element(last.begin(), last.begin() + last.size() / 2, last.end());
        return last[last.size() / 2];
    }
    static inline std::vector<double> leads;
};

TEST_P(ChangeWhilePaused, PlayGoesOnFromWhatWasHeardAtTheNewSetting) {
    const ChangeCase c = GetParam();
    const double ratio = std::pow(2.0, c.semitones / 12.0);
    const SilentStream silence;
    ASSERT_TRUE(silence.started());
    const MonitorRecorder monitor;
    press("Play");
    ASSERT_TRUE(shows("Pause"));
    const Paused plain = pause_after_move(1.5, c.after_move);
    ASSERT_TRUE(shows("Play"));
    run_for(milliseconds(1000));
    const double plain_play = press("Play");
    ASSERT_TRUE(shows("Pause"));
    const Paused paused = pause_after_move(4.0, c.after_move);
    ASSERT_TRUE(shows("Play"));
    run_for(milliseconds(500));
    if (c.speed != 1) set_speed(c.speed);
    if (c.semitones != 0) set_pitch(c.semitones);
    run_for(milliseconds(500));
    const double play = press("Play");
    ASSERT_TRUE(shows("Pause"));
    run_for(milliseconds(2000));

    const Recording recording = monitor.recording();
    const auto rig = across_pause(recording, plain.at, plain_play);
    const auto changed = across_pause(recording, paused.at, play, ratio);
    ASSERT_TRUE(rig) << "no tone either side of the plain Pause";
    ASSERT_TRUE(changed) << "no tone either side of the Pause with the change";
    const auto heard = recording.positions(play, play + 2, ratio);
    const std::string figures = "heard before the Pause up to " + std::to_string(changed->before.position) +
                                " s, after Play: " + runs_heard(heard, play, c.speed);
    // The speed over the first 0.4 s, fitted. The stretch plays sequences of
    // about 100 ms at 1x and starts each within its seek window (about 25 ms)
    // of where the speed puts it: over less than three of them (0.3 s) that
    // moves a fit by up to a tenth, over 0.4 s by a few hundredths. A quarter
    // of a second played on at the old speed moves it by 13% or more.
    const double first_until = changed->after.time + 0.4;
    const auto first_tones =
        std::count_if(heard.begin(), heard.end(), [&](const Recording::Heard& h) { return h.time <= first_until; });
    const double speed = fitted_speed(heard, changed->after.time, first_until);
    std::printf(
        "x%.2f %+d st: skip %.3f s (after a plain Pause and Play %.3f s), then x%.3f over 0.4 s; Pauses %.0f, %.0f ms "
        "after a move\n",
        c.speed, c.semitones, changed->skip(), rig->skip(), speed, plain.after_move * 1000, paused.after_move * 1000);
    EXPECT_NEAR(changed->skip(), rig->skip(), 0.05) << figures;
    ASSERT_GE(first_tones, 10) << "too few tones in the first 0.4 s; " << figures;
    EXPECT_NEAR(speed, c.speed, 0.1 * c.speed) << "over the first 0.4 s; " << figures;

    // Every tone on one line at the new speed: one at the old pitch reads
    // more than 2 s off it at these pitches, while the stretch's sequences
    // and the reading keep the new pitch's within a few hundredths.
    std::vector<double> starts;
    for (const auto& h : heard) starts.push_back(h.position - c.speed * (h.time - play));
    std::nth_element(starts.begin(), starts.begin() + starts.size() / 2, starts.end());
    const double line = starts[starts.size() / 2];
    std::ostringstream off;
    for (const auto& h : heard)
        if (std::abs(h.position - c.speed * (h.time - play) - line) > 0.25)
            off << h.position << " s at +" << h.time - play << "; ";
    EXPECT_EQ(off.str(), "") << "off the line; " << figures;
}

INSTANTIATE_TEST_SUITE_P(SpeedsAndPitches, ChangeWhilePaused,
                         ::testing::Values(ChangeCase{0.75, 0, 0.015}, ChangeCase{0.75, 0, 0.095},
                                           ChangeCase{1.25, 0, 0.015}, ChangeCase{1.25, 0, 0.095},
                                           ChangeCase{1, 5, 0.015}, ChangeCase{1, 5, 0.095}, ChangeCase{1, -7, 0.015},
                                           ChangeCase{1, -7, 0.095}),
                         [](const ::testing::TestParamInfo<ChangeCase>& row) {
                             const ChangeCase& c = row.param;
                             const std::string change = c.semitones == 0
                                                            ? "Speed" + std::to_string(std::lround(c.speed * 100))
                                                        : c.semitones > 0 ? "PitchUp" + std::to_string(c.semitones)
                                                                          : "PitchDown" + std::to_string(-c.semitones);
                             return change + (c.after_move < 0.05 ? "RightAfterAMove" : "WellAfterAMove");
                         });

// A loop over the end of the track, at several speeds: each repeat goes from
// as near the end as the stage ever plays straight back to the range's start,
// without falling silent.
struct LoopCase {
    double speed;
    double from;  // the range's start; it ends past the track's end
};
void PrintTo(const LoopCase& c, std::ostream* out) { *out << "x" << c.speed << " from " << c.from << " s"; }
class LoopOverTheEnd : public SoundWindow, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(LoopOverTheEnd, RepeatsWithoutSilence) {
    const LoopCase c = GetParam();
    set_speed(c.speed);
    set_loop(true);
    const SilentStream silence;
    ASSERT_TRUE(silence.started());
    const MonitorRecorder monitor;
    const double began = monotonic_now();
    const double start = drag_waveform(c.from, kSweepSeconds + 1).first;
    ASSERT_TRUE(shows("Pause")) << "the drag did not play the range";
    ASSERT_EQ(range_end_label(), "0:20") << "the drag past the canvas did not reach the track's end";
    const double pass = (kSweepSeconds - start) / c.speed;
    run_for(milliseconds(static_cast<int>((3 * pass + 1.5) * 1000)));
    const Recording recording = monitor.recording();
    const auto onset = recording.first_sound_after(began);
    ASSERT_TRUE(onset) << "the loop was never heard";
    const auto heard = recording.positions(*onset, monotonic_now());
    std::vector<Jump> repeats;
    for (const Jump& j : jumps(heard, c.speed))
        if (j.to < j.from) repeats.push_back(j);
    const std::string figures = "heard: " + runs_heard(heard, began, c.speed);
    ASSERT_GE(repeats.size(), 3u) << figures;
    repeats.resize(3);
    std::printf("repeats at x%.2f:", c.speed);
    for (const Jump& j : repeats) std::printf(" %.3f -> %.3f s,", j.from, j.to);
    std::printf(" the range from %.3f s\n", start);
    const double earliest_end = kSweepSeconds - kStageHeldSeconds - kBlockSeconds;
    for (std::size_t i = 0; i < repeats.size(); ++i) {
        const Jump& repeat = repeats[i];
        SCOPED_TRACE("repeat " + std::to_string(i + 1));
        EXPECT_GE(repeat.from, earliest_end) << figures;
        EXPECT_GE(repeat.to, start - 0.02) << figures;
        EXPECT_LE(repeat.to, start + 0.1) << figures;
        // Silence across the repeat. Within a pass, a loaded machine starves
        // the page's stream now and then (with either engine), no fault of
        // the loop's.
        std::ostringstream silences;
        for (const auto& run : recording.silent_runs(repeat.before - 0.1, repeat.at + 0.1))
            silences << run.seconds * 1000 << " ms" << (run.hole ? " (a hole in the recording)" : "") << " at +"
                     << run.at - began << " s; ";
        EXPECT_EQ(silences.str(), "") << "silent at the repeat";
    }
}

INSTANTIATE_TEST_SUITE_P(Speeds, LoopOverTheEnd,
                         ::testing::Values(LoopCase{1.0, 15.0}, LoopCase{0.5, 17.5}, LoopCase{1.5, 15.0}),
                         [](const ::testing::TestParamInfo<LoopCase>& row) {
                             return "Speed" + std::to_string(static_cast<int>(row.param.speed * 100));
                         });

// The stage never plays a track's last 16,384 frames: a range within them can
// never sound, and with LOOP on it must end as it does without.
TEST_F(SoundWindow, ARangeTheStageCannotPlayEndsWithOrWithoutLoop) {
    for (const bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "LOOP on" : "LOOP off");
        set_loop(loop);
        drag_waveform(kSweepSeconds - 0.2, kSweepSeconds + 1);
        ASSERT_EQ(range_end_label(), "0:20");
        const std::string ended = button("Play") + " && (t => t !== null && t < 0.05)(" + playhead_time() + ")";
        EXPECT_TRUE(wait_for(ended, std::chrono::seconds(3)))
            << (page("return Boolean(" + button("Pause") + ");") == true ? "Pause" : "Play")
            << " shown, the playhead at " << playhead() << " s";
        run_for(milliseconds(1000));
        EXPECT_EQ(page("return Boolean(" + ended + ");"), true) << "it started again";
    }
}

// Play after a short pause is heard at once: from the click to the first
// sound at the sink's monitor, the median of three rounds. A player that
// reopens its stream on every Play took 52.6-62.8 ms (20 runs; single rounds
// 52-66 ms), one that keeps its audio running through a short pause
// 4.8-11.6 ms (rounds 1-20 ms); on two cores 58-63 and 8-15 ms.
TEST_F(SoundWindow, PlayAfterAShortPauseIsHeardPromptly) {
    constexpr int rounds = 3;
    constexpr double threshold = 0.030;
    // No stream of the test's own: how soon the sink takes up a stream is
    // part of what is measured.
    const MonitorRecorder monitor;
    press("Play");
    ASSERT_TRUE(shows("Pause"));
    std::vector<double> delays;
    for (int round = 0; round < rounds; ++round) {
        run_for(milliseconds(1000));
        press("Pause");
        ASSERT_TRUE(shows("Play"));
        run_for(milliseconds(2000));
        const double play = press("Play");
        ASSERT_TRUE(shows("Pause"));
        run_for(milliseconds(300));
        const auto onset = monitor.recording().first_sound_after(play);
        ASSERT_TRUE(onset) << "nothing was heard after Play";
        delays.push_back(*onset - play);
    }
    std::vector<double> sorted = delays;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[rounds / 2];
    std::ostringstream figures;
    for (const double d : delays) figures << d * 1000 << " ";
    std::printf("click to first sound (ms): median %.1f of %s\n", median * 1000, figures.str().c_str());
    EXPECT_LT(median, threshold) << "ms: " << figures.str();
}

}  // namespace
}  // namespace tarnelle::window_test
