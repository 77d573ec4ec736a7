// The program's own start-up, page and commands in the real window, driven
// like a user would: a file drop (through the toolkit's drop handler), real
// clicks and keys through xdotool, and the native file dialog.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <unistd.h>

#include "glib_handles.hpp"
#include "startup.hpp"
#include "wav_file.hpp"
#include "webkitgtk/gtk_platform.hpp"
#include "window_driver.hpp"

namespace tarnelle::window_test {
namespace {

namespace fs = std::filesystem;
using glib::GText;

// Six seconds of an A minor chord, 16-bit stereo PCM.
void write_song(const fs::path& path) {
    // Each sample is the sum of three unit sines, at most 3 in size, times 0.225, so the signal
    // stays within ±0.675, below full scale.
    write_wav(path, 44100, 2, 6, [](double t) {
        return 0.225 *
               (std::sin(2 * M_PI * 220.0 * t) + std::sin(2 * M_PI * 261.63 * t) + std::sin(2 * M_PI * 329.63 * t));
    });
}

void save_snapshot(WebKitWebView* view, const std::string& name) {
    // Snapshots are written only when TARNELLE_ARTIFACTS names a directory; otherwise the function
    // does nothing.
    const char* dir = std::getenv("TARNELLE_ARTIFACTS");
    if (!dir) return;
    struct Shot {
        bool done = false;
        cairo_surface_t* surface = nullptr;
    } shot;
    // The snapshot is taken asynchronously: the callback fills shot on this stack frame, and
    // run_until turns the main loop until it has.
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto& s = *static_cast<Shot*>(data);
            // The error is not asked for; a failed snapshot shows as a null surface, which the
            // assertion below catches.
            s.surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            s.done = true;
        },
        &shot);
    ASSERT_TRUE(run_until([&] { return shot.done; }));
    ASSERT_NE(shot.surface, nullptr);
    fs::create_directories(dir);
    EXPECT_EQ(cairo_surface_write_to_png(shot.surface, (fs::path(dir) / name).c_str()), CAIRO_STATUS_SUCCESS);
    // The surface returned by the finish call belongs to the caller and is destroyed once written.
    cairo_surface_destroy(shot.surface);
}

// A page module as plain script: its imports dropped (the modules it needs
// are joined before it) and its exports made local declarations.
std::string module_as_script(const fs::path& file) {
    // Lines starting "import " are dropped and a leading "export " (seven characters) is cut, so
    // that modules joined in order share one script scope.
    std::ifstream in(file);
    EXPECT_TRUE(in) << file;
    std::string script, line;
    while (std::getline(in, line)) {
        if (line.starts_with("import ")) continue;
        if (line.starts_with("export ")) line.erase(0, 7);
        script += line + '\n';
    }
    return script;
}

// State made once for the whole suite: the running app, the platform it was given, the temporary
// folder and the song inside it.
struct Shared {
    std::optional<shell::ShellApp> app;
    shell::gtk::GtkWebPlatform* platform = nullptr;
    fs::path dir;
    fs::path song;
};
// Set up once and shared by every test in the suite, so each test finds the window as the tests
// before it left it.
Shared* shared = nullptr;

class AppWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        shared = new Shared;
        char pattern[] = "/tmp/tarnelle-app-XXXXXX";
        // canonical resolves symlinks, so the file URIs dropped later and the names the page shows
        // use the real path.
        shared->dir = fs::canonical(mkdtemp(pattern));
        shared->song = shared->dir / "chord in a.wav";
        write_song(shared->song);
        StartupSeam seam;
        // start_application takes ownership of the platform through the returned pointer; the raw
        // pointer kept here lets tests drop files and reach the web view.
        seam.make_platform = [] {
            auto platform = std::make_unique<shell::gtk::GtkWebPlatform>();
            shared->platform = platform.get();
            return platform;
        };
        shared->app.emplace(start_application(seam));
        ASSERT_TRUE(shared->app->open_windows());
        // The page counts as rendered once its drop zone exists.
        ASSERT_TRUE(run_until([] { return page("return document.querySelector('.drop-zone') !== null;") == true; }));
        // The page subscribes to file drops once its event module has loaded.
        ASSERT_TRUE(run_until([] { return shared->app->bridge().listener_count() > 0; }));
    }

    static WebKitWebView* view() { return shared->platform->web_view(); }
    // Runs body as a function in the page with args; a script error or missing result becomes a
    // null Json, so comparisons with true simply fail.
    static Json page(const std::string& body, const Json& args = Json::object()) {
        auto result = call_in_page(view(), body, args);
        return result.value.value_or(Json());
    }
    static bool wait_for(const std::string& condition) {
        // The condition is wrapped in Boolean and polled for up to 60 seconds.
        return run_until([&] { return page("return Boolean(" + condition + ");") == true; }, std::chrono::seconds(60));
    }
    // A real click at the centre of the element, through the window system.
    static void click(const std::string& selector) { EXPECT_TRUE(click_in_page(view(), selector)) << selector; }
    // The key heading shows "-" before analysis and "Analyzing..." during it; any other text means
    // the analysis has finished, whatever its outcome.
    static bool key_text_settled() {
        return page(
                   "const k = document.querySelector('h2.display-4'); return k && k.textContent !== '-' &&"
                   " k.textContent !== 'Analyzing...';") == true;
    }
};

TEST_F(AppWindow, ThePageRenders) {
    EXPECT_EQ(page("return document.title;"), "Tarnelle");
    EXPECT_EQ(page("return getComputedStyle(document.body).fontFamily.includes('JetBrains Mono');"), true);
    EXPECT_EQ(page("return document.querySelector('.nav-logo').naturalWidth;"), 1516) << "the logo came from the table";
    save_snapshot(view(), "page.png");
}

TEST_F(AppWindow, APluginCommandOutsideTheGrantIsRefused) {
    // Three commands outside the grant: each is rejected by the ACL, and the page receives the
    // message as the thrown value.
    for (const std::string command : {"plugin:fs|write_file", "plugin:window|create", "plugin:opener|open_path"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(page("try { await hostBridge.callCommand(args.c, { path: '/tmp/x' }); return 'allowed'; }"
                       " catch (e) { return e; }",
                       {{"c", command}}),
                  "Command " + command + " not allowed by ACL");
    }
    // exists passes the ACL but /tmp lies outside the fs scope, so the scope refusal comes back
    // instead of the ACL message.
    EXPECT_EQ(page("try { return await hostBridge.callCommand('plugin:fs|exists', { path: '/tmp' }); }"
                   " catch (e) { return e; }"),
              "forbidden path: /tmp");
}

TEST_F(AppWindow, TheFileDialogOpensAndATypedPathLoadsTheSong) {
    // The count of toplevel windows is kept only for the failure message.
    GList* before = gtk_window_list_toplevels();
    const auto windows_before = g_list_length(before);
    g_list_free(before);
    click(".drop-zone");
    GtkWidget* dialog = nullptr;
    ASSERT_TRUE(run_until([&] { return (dialog = mapped_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG)) != nullptr; }))
        << "no file dialog among " << windows_before << " windows";
    // Held so that it can be asked after the dialog has gone.
    auto held = glib::ObjectRef<GtkWidget>::ref(dialog);
    const std::string xid = xid_of(dialog);
    // Focus is given through the window system and then awaited on the GTK side, so the keys that
    // follow reach the dialog.
    EXPECT_EQ(run_tool({"xdotool", "windowfocus", "--sync", xid}), 0);
    ASSERT_TRUE(run_until([&] { return gtk_window_is_active(GTK_WINDOW(dialog)); }, std::chrono::seconds(20)));
    // Keys go to the focused dialog through the input extension, as a keyboard's would.
    EXPECT_EQ(run_tool({"xdotool", "key", "ctrl+l"}), 0);
    ASSERT_TRUE(run_until(
        [&] {
            GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
            return focus && GTK_IS_ENTRY(focus);
        },
        std::chrono::seconds(20)))
        << "no location entry after ctrl+l";
    // Types the song's path with 5 ms between keys.
    EXPECT_EQ(run_tool({"xdotool", "type", "--delay", "5", shared->song.string()}), 0);
    ASSERT_TRUE(run_until(
        [&] {
            // GText takes over the newly allocated filename and frees it; a null filename means
            // nothing has been taken yet.
            GText typed(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
            return typed.get() && typed.str() == shared->song.string();
        },
        std::chrono::seconds(20)))
        << "the typed path did not reach the dialog";
    // A first Enter may only close the entry's completion list; a user presses it again.
    bool accepted = false;
    // Up to three presses, each followed by up to five seconds' wait for the dialog to unmap.
    for (int press = 0; press < 3 && !accepted; ++press) {
        EXPECT_EQ(run_tool({"xdotool", "key", "Return"}), 0);
        accepted = run_until([&] { return !gtk_widget_get_mapped(dialog); }, std::chrono::seconds(5));
    }
    ASSERT_TRUE(accepted) << "the dialog did not take the typed path";
    // After the dialog the page must show the file's name, draw the waveform and settle on a key.
    ASSERT_TRUE(wait_for("document.body.innerText.includes('chord in a.wav')"));
    ASSERT_TRUE(wait_for("document.querySelector('.waveform-canvas') && !document.querySelector('.loading-overlay')"));
    ASSERT_TRUE(run_until(key_text_settled, std::chrono::seconds(60)));
}

TEST_F(AppWindow, ADroppedSongShowsItsWaveformAndKey) {
    GtkWidget* window = GTK_WIDGET(shared->platform->gtk_window());
    ASSERT_NE(window, nullptr);
    const fs::path second = shared->dir / "second song.wav";
    fs::copy_file(shared->song, second, fs::copy_options::overwrite_existing);
    // Two URIs in one drop; only the first is loaded, as the wait below checks.
    shared->platform->drop_uris(0, {"file://" + second.string(), "file://" + shared->song.string()}, 100, 100);
    ASSERT_TRUE(wait_for("document.body.innerText.includes('second song.wav')")) << "the first dropped path is loaded";
    ASSERT_TRUE(wait_for("document.querySelector('.waveform-canvas') && !document.querySelector('.loading-overlay')"));
    ASSERT_TRUE(run_until(key_text_settled, std::chrono::seconds(60)));
    const std::string key = page("return document.querySelector('h2.display-4').textContent;").get<std::string>();
    // Any pitch name with Major or Minor, or Unknown, passes: the test checks the form of the key,
    // not which key it is.
    EXPECT_TRUE(std::regex_match(key, std::regex("(A|A#|B|C|C#|D|D#|E|F|F#|G|G#) (Major|Minor)|Unknown"))) << key;
    // The canvas holds drawn bars.
    EXPECT_TRUE(wait_for(R"((() => {
        const c = document.querySelector('.waveform-canvas');
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let inked = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 0 && d[i] < 200) inked++;
        return inked > 100;
    })())"));
    save_snapshot(view(), "song.png");
}

TEST_F(AppWindow, AClickOnPlayAdvancesThePosition) {
    // Play must be enabled first; Pause replacing it shows playback began, and a position past 0.3
    // shows time moving.
    ASSERT_TRUE(wait_for("document.querySelector('button[aria-label=\"Play\"]:not([disabled])')"));
    click("button[aria-label=\"Play\"]");
    ASSERT_TRUE(wait_for("document.querySelector('button[aria-label=\"Pause\"]')"));
    EXPECT_TRUE(wait_for("parseFloat(document.querySelector('input[aria-label=\"Position\"]').value) > 0.3"));
    // Pausing leaves the player stopped for the tests that follow.
    click("button[aria-label=\"Pause\"]");
}

// The page paints the bars once into a layer and copies it under the marks:
// on WebKitGTK's own rasteriser that must give the pixels of painting
// everything from scratch.
TEST_F(AppWindow, TheLayeredWaveformEqualsAPaintFromScratch) {
    // Loads the song again here, so the waveform is painted for this very song.
    shared->platform->drop_uris(0, {"file://" + shared->song.string()}, 100, 100);
    ASSERT_TRUE(wait_for("document.body.innerText.includes('chord in a.wav')"));
    ASSERT_TRUE(wait_for("document.querySelector('button[aria-label=\"Play\"]:not([disabled])')"));
    // TARNELLE_PAGE_SOURCES names the folder of the page's modules; they are joined so that each
    // comes after the ones it uses, giving the script zoomIn, wheel, timeAt and paintWaveform.
    const fs::path sources = TARNELLE_PAGE_SOURCES;
    const std::string painting = module_as_script(sources / "formatTime.js") +
                                 module_as_script(sources / "waveform" / "geometry.js") +
                                 module_as_script(sources / "waveform" / "drawWaveform.js");
    // Zoomed (rounded bars), scrolled, a selection with its labels, the
    // playhead inside it, paused; the same state worked out with the page's
    // geometry for the reference.
    const ScriptResult run = call_in_page(view(), painting + R"js(
        // The page renders a wheel or a mouse move in a task of its own, which
        // a loaded machine may split and delay past several frames: before
        // the next event, wait until the page shows the state the model
        // expects, or that event's handler would still see the old one.
        const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const shows = async (what, done) => {
            for (let i = 0; i < 600 && !done(); i++) await frames();
            if (!done()) throw new Error('the page never showed ' + what);
        };
        const live = document.querySelector('.waveform-canvas');
        const peaks = await hostBridge.callCommand('get_waveform', { path: args.path, bins: 2000 });
        const audio = new AudioContext();
        const decoded = await audio.decodeAudioData(await (await fetch(hostBridge.toAssetUrl(args.path))).arrayBuffer());
        await audio.close();
        const model = { peaks, zoom: 1, scroll: 0, selection: null, duration: decoded.duration, position: 0 };
        for (let i = 0; i < 10; i++) {
            document.querySelector('button[aria-label="Zoom in"]').click();
            model.zoom = zoomIn(model.zoom);
            await shows('the zoom', () => document.querySelector('.zoom-display').textContent === zoomLabel(model.zoom));
        }
        live.dispatchEvent(new WheelEvent('wheel', { deltaY: 2000, bubbles: true }));
        Object.assign(model, wheel(model.zoom, model.scroll, 2000, false));
        const thumbAt = parseFloat(thumbStyle(model.zoom, model.scroll).left);
        await shows('the scroll', () => Math.abs(parseFloat(document.querySelector('.custom-scrollbar-thumb').style.left) - thumbAt) < 1e-3);
        const box = live.getBoundingClientRect();
        const at = (x) => timeAt(x, box.left, box.width, model.zoom, model.scroll, model.duration);
        // Whole pixels: WebKit's mouse events carry integer coordinates.
        const [from, to] = [Math.round(box.left + 0.2 * box.width), Math.round(box.left + 0.7 * box.width)];
        for (const [type, x] of [['mousedown', from], ['mousemove', to], ['mouseup', to]]) {
            live.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: box.top + 75, bubbles: true }));
            await frames();
        }
        model.selection = { start: at(from), end: at(to) };
        document.querySelector('button[aria-label="Pause"]')?.click();
        await new Promise((r) => setTimeout(r, 500));
        const slider = document.querySelector('input[aria-label="Position"]');
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(slider, String(model.selection.start + 0.4));
        slider.dispatchEvent(new Event('input', { bubbles: true }));
        model.position = Number(slider.value);
        await frames();

        const ratio = window.devicePixelRatio || 1;
        const a = live.getContext('2d').getImageData(0, 0, live.width, live.height).data;
        // The reference is painted on the live canvas itself, reset: WebKit
        // draws a canvas's text with its element's font features (the page's
        // slashed zero), which a canvas outside the document does not have.
        live.width = live.width;
        const ctx = live.getContext('2d');
        ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
        paintWaveform(ctx, { ...model, width: live.clientWidth, height: live.clientHeight });
        const b = ctx.getImageData(0, 0, live.width, live.height).data;
        let differing = 0, painted = 0;
        for (let i = 0; i < a.length; i += 4) {
            if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2] || a[i + 3] !== b[i + 3]) differing++;
            if (a[i + 3] > 0) painted++;
        }
        return { differing, painted, size: [live.width, live.height], wanted: [Math.round(live.clientWidth * ratio), Math.round(live.clientHeight * ratio)],
                 playing: document.querySelector('button[aria-label="Pause"]') !== null };
    )js",
                                          {{"path", shared->song.string()}}, std::chrono::seconds(60));
    // The script resolves to an object; when it throws there is no value and run.error holds the
    // reason.
    ASSERT_TRUE(run.value && run.value->is_object()) << run.error;
    const Json& result = *run.value;
    // The player must be paused, so the playhead stands still between the live paint and the
    // reference.
    EXPECT_EQ(result["playing"], false);
    // The canvas's backing size must equal its CSS size times devicePixelRatio, rounded, or the
    // two paints would not line up pixel for pixel.
    EXPECT_EQ(result["size"], result["wanted"]);
    // More than 1000 painted pixels shows the reference drew a waveform, so that zero differing
    // pixels means something.
    EXPECT_GT(result["painted"].get<int>(), 1000) << "the reference state shows no waveform";
    EXPECT_EQ(result["differing"].get<int>(), 0) << "pixels differ from a paint from scratch";
    save_snapshot(view(), "waveform-layered.png");
}

// A load that fails must leave the player working. On this web view a decode
// of no bytes never settles, and every later decode on the page's audio
// context would wait behind it.
TEST_F(AppWindow, AFileThatFailsToLoadLeavesTheNextSongPlayable) {
    // Opening and closing the stream leaves a file of zero bytes.
    const fs::path empty = shared->dir / "empty.mp3";
    std::ofstream(empty).close();
    // A directory whose name looks like an mp3 file.
    const fs::path folder = shared->dir / "a folder.mp3";
    fs::create_directories(folder);
    // removed.mp3 is never created, so its load fails like a file that has gone.
    const struct {
        const char* name;
        fs::path path;
    } failures[] = {
        {"an empty file", empty},
        {"a file removed before it loads", shared->dir / "removed.mp3"},
        {"a folder", folder},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        shared->platform->drop_uris(0, {"file://" + failure.path.string()}, 100, 100);
        // Dumping the file name as JSON gives a quoted, escaped string literal for the page
        // script.
        ASSERT_TRUE(
            wait_for("document.body.innerText.includes(" + Json(failure.path.filename().string()).dump() + ")"));
        // Even a failed load ends the analysis; the danger button then clears the song and brings
        // back the drop zone.
        ASSERT_TRUE(run_until(key_text_settled, std::chrono::seconds(60)));
        click("button.btn-outline-danger");
        ASSERT_TRUE(wait_for("document.querySelector('.drop-zone')"));

        shared->platform->drop_uris(0, {"file://" + shared->song.string()}, 100, 100);
        ASSERT_TRUE(wait_for("document.body.innerText.includes('chord in a.wav')"));
        ASSERT_TRUE(wait_for("document.querySelector('button[aria-label=\"Play\"]:not([disabled])')"))
            << "the song never became ready";
        // "0:06" is the six-second song's duration, so the page decoded it after the failure.
        EXPECT_EQ(page("return document.querySelector('.progress-labels span:last-child').textContent;"), "0:06")
            << "the song's duration";
        click("button[aria-label=\"Play\"]");
        EXPECT_TRUE(wait_for("parseFloat(document.querySelector('input[aria-label=\"Position\"]').value) > 0.3"));
        click("button[aria-label=\"Pause\"]");
        ASSERT_TRUE(wait_for("document.querySelector('button[aria-label=\"Play\"]')"));
    }
}

// While it lives, the host runs a page script every few milliseconds, as the
// bridge's replies and events can come, without waiting for their results.
class HostScriptsEvery {
public:
    // g_timeout_add fires tick every ms milliseconds on the default main loop; the view is passed
    // unreferenced, so it must outlive this object.
    HostScriptsEvery(WebKitWebView* view, guint ms) : source_(g_timeout_add(ms, tick, view)) {}
    // Removing the source stops the scripts; copying is deleted, so the source is removed once
    // only.
    ~HostScriptsEvery() { g_source_remove(source_); }
    HostScriptsEvery(const HostScriptsEvery&) = delete;
    HostScriptsEvery& operator=(const HostScriptsEvery&) = delete;

private:
    static gboolean tick(gpointer view) {
        // Fire and forget: with no cancellable and no callback, each script's result is dropped.
        webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view), "return 0;", -1, nullptr, nullptr,
                                                       nullptr, nullptr, nullptr, nullptr);
        // Keeps the timeout firing until the source is removed.
        return G_SOURCE_CONTINUE;
    }
    guint source_;
};

// Host scripts just before and around a click (the bridge's replies and
// events, a test's polls) leave the click without the user activation that
// the web view asks of a page's first sound; Play must still play, every
// time, and a player left paused must hold no stream open at the sound server.
TEST_F(AppWindow, PlayStartsAmidHostScriptsAndPauseClosesTheStream) {
    // A fresh page: an audio context that has never run.
    page("window.beforeReload = true; setTimeout(() => location.reload()); return null;");
    // The flag is gone only on the reloaded page, so this waits for the new page rather than the
    // old one.
    ASSERT_TRUE(wait_for("!window.beforeReload && document.querySelector('.drop-zone')"));
    // The reloaded page must subscribe to file drops again before a drop can reach it.
    ASSERT_TRUE(run_until([] { return shared->app->bridge().listener_count() > 0; }));
    shared->platform->drop_uris(0, {"file://" + shared->song.string()}, 100, 100);
    ASSERT_TRUE(wait_for("document.querySelector('button[aria-label=\"Play\"]:not([disabled])')"));
    ASSERT_TRUE(run_until(key_text_settled, std::chrono::seconds(60)));
    // Stream counts are checked only when PULSE_SERVER is set; without a sound server the rest of
    // the test still runs.
    const bool sound_server = std::getenv("PULSE_SERVER") != nullptr;
    if (sound_server) {
        EXPECT_EQ(sound_streams(), 0) << "a stream before the first Play";
    }
    // Gives -1 when the slider value does not come back as a number.
    auto position = [] {
        const Json v = page("return parseFloat(document.querySelector('input[aria-label=\"Position\"]').value);");
        return v.is_number() ? v.get<double>() : -1.0;
    };
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Two seconds of back-to-back host scripts before each click.
        const auto polls_end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < polls_end) page("return document.readyState;");
        const double from = position();
        {
            // Scoped so that host scripts run every 2 ms only around the click, and stop when the
            // block ends.
            const HostScriptsEvery scripts(view(), 2);
            click("button[aria-label=\"Play\"]");
        }
        ASSERT_TRUE(wait_for("document.querySelector('button[aria-label=\"Pause\"]')"));
        // Each round resumes from where the last one paused, so the position must pass this
        // round's start plus 0.3.
        const std::string advanced = "parseFloat(document.querySelector('input[aria-label=\"Position\"]').value) > " +
                                     std::to_string(from + 0.3);
        ASSERT_TRUE(
            run_until([&] { return page("return Boolean(" + advanced + ");") == true; }, std::chrono::seconds(10)))
            << "Play shows Pause but the position stands at " << position();
        if (sound_server) {
            EXPECT_EQ(sound_streams(), 1) << "streams while playing";
        }
        click("button[aria-label=\"Pause\"]");
        ASSERT_TRUE(wait_for("document.querySelector('button[aria-label=\"Play\"]')"));
        // The stream stays open for a while after Pause, so that a Play soon
        // after needs no new one; then it goes.
        run_until([] { return false; }, std::chrono::seconds(3));
        if (sound_server) {
            EXPECT_EQ(sound_streams(), 1) << "streams 3 s after Pause";
        }
        // Nine seconds more, twelve in all since Pause.
        run_until([] { return false; }, std::chrono::seconds(9));
        if (sound_server) {
            EXPECT_EQ(sound_streams(), 0) << "streams 12 s after Pause";
        }
    }
}

}  // namespace
}  // namespace tarnelle::window_test
