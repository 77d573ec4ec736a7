// The shell's real window and web view under a display, with a small page of
// its own standing in for the program's page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <unistd.h>

#include "desktop_shell.hpp"
#include "plugins.hpp"
#include "webkitgtk/gtk_platform.hpp"
#include "window_driver.hpp"

namespace tarnelle::window_test {
namespace {

using namespace tarnelle::shell;

// Serves the page's files from an in-memory map keyed by exact path such as "/index.html", and
// gives one fixed script hash for whatever it is asked.
class MapAssets final : public AssetProvider {
public:
    // Filled in SetUpTestSuite with PAGE at "/index.html" and APP_JS at "/app.js"; any other key
    // is absent.
    std::map<std::string, std::string> files;
    // Copies the stored string's bytes into a fresh vector on each call; a key not in the map
    // yields nullopt rather than an empty file.
    std::optional<std::vector<std::uint8_t>> lookup_asset(std::string_view key) const override {
        const auto it = files.find(std::string(key));
        if (it == files.end()) return std::nullopt;
        return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
    }
    std::vector<std::string> script_hashes_for(std::string_view) const override { return {"'sha256-AAAA'"}; }
};

// Holds an inline script and a module script so the policy test can tell them apart: the module
// must set moduleRan while inlineRan stays undefined. The link with target _blank is the one the
// outside-address test clicks.
const char* const PAGE = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>stand-in page</title>
<script>window.inlineRan = true;</script>
<script type="module" src="/app.js"></script></head>
<body><div id="root">page</div><a id="out" href="https://example.com/x" target="_blank">out</a></body></html>)";

// Collects the directive name of every policy violation in window.violations, which the policy
// test reads after injecting a script.
const char* const APP_JS = R"(
window.moduleRan = true;
window.violations = [];
document.addEventListener('securitypolicyviolation', (e) => window.violations.push(e.violatedDirective));
)";

// A 32 by 32 RGBA icon, 4 bytes a pixel, so 4096 bytes all 0x80; the settings test checks its
// width of 32.
std::vector<std::uint8_t> pixels(32 * 32 * 4, 0x80);

// State the whole suite reuses, built once in SetUpTestSuite, since every test runs in the same
// window.
struct Shared {
    std::unique_ptr<ShellApp> app;
    // Points at the platform after it has been moved into the builder; the shell owns it from then
    // on.
    gtk::GtkWebPlatform* platform = nullptr;
    std::filesystem::path files;
    // Each URL the opener's check was asked about, in order; the outside-address test waits for an
    // entry.
    std::vector<std::string> opener_checks;
};
Shared* shared = nullptr;

class ShellWindow : public ::testing::Test {
protected:
    // Makes the files, builds the shell, opens its window and waits for the first page load. A
    // failed ASSERT here returns from this function early, so later steps are skipped.
    static void SetUpTestSuite() {
        shared = new Shared;
        char pattern[] = "/tmp/tarnelle-window-XXXXXX";
        shared->files = std::filesystem::canonical(mkdtemp(pattern));
        std::filesystem::create_directories(shared->files / "music" / "folder");
        // Ten bytes, so the ranged fetch of bytes 2-4 returns "234"; the name holds a space and a
        // non-ASCII letter to exercise URL encoding.
        std::ofstream(shared->files / "music" / "a song é.mp3", std::ios::binary) << "0123456789";
        // Lies outside the music folder, so an asset fetch of it must be refused.
        std::ofstream(shared->files / "secret.txt") << "secret";

        auto platform = std::make_unique<gtk::GtkWebPlatform>();
        // The raw pointer is taken before the move, since the unique_ptr is empty afterwards.
        shared->platform = platform.get();
        ShellBuilder builder;
        builder.platform(std::move(platform));
        // Its check records the URL and always refuses it, so a test only sees what was asked and
        // nothing is opened outside.
        builder.plugin(
            std::make_unique<LinkOpener>(true,
                                         [](const ScopeLists&, std::string_view url,
                                            std::optional<std::string_view>) -> std::expected<void, std::string> {
                                             shared->opener_checks.emplace_back(url);
                                             return std::unexpected("Not allowed to open url " + std::string(url));
                                         }));
        builder.plugin(std::make_unique<SystemDialogs>());
        builder.plugin(std::make_unique<FileSystemCommands>());
        // Returns false for any command but greet, which leaves the others to the shell, so "nope"
        // comes back as not found. A missing name becomes "", so {name: 'again'} replies "Hello,
        // again!".
        builder.invoke_handler([](CommandCall call) {
            if (call.name != "greet") return false;
            const auto& args = std::get<Json>(call.args);
            call.reply.send(CommandReply::success("Hello, " + args.value("name", std::string()) + "!"));
            return true;
        });

        ShellDefinition definition;
        definition.identifier = "com.velmor.tarnelle.window-test";
        definition.schemes = PageSchemes{"tarnelle", "tarnelle://localhost", "asset"};
        WindowSpec window;
        window.title = "Tarnelle";
        window.width = 800;
        window.height = 950;
        definition.windows.push_back(window);
        definition.csp =
            "default-src 'self' 'unsafe-inline' 'unsafe-eval' asset: http://files.localhost "
            "https://files.localhost blob: data:;";
        // Only files below music, at any depth, are served; the folder itself answers 403,
        // secret.txt one level up 403, and a missing file inside 404.
        definition.asset_allowed_paths = {(shared->files / "music").string() + "/**"};
        definition.icon = WindowIcon{32, 32, pixels};
        auto assets = std::make_shared<MapAssets>();
        assets->files = {{"/index.html", PAGE}, {"/app.js", APP_JS}};
        definition.assets = assets;
        // Admits only the four listed commands, and only for a local call from the window labelled
        // "main"; nullopt refuses, as plugin:fs|write_file is refused by ACL. plugin:fs|exists
        // passes here yet still fails on its own path check.
        definition.authorize = [](const std::string& key, const CallContext& context,
                                  bool local) -> std::optional<std::vector<Json>> {
            static const std::vector<std::string> allowed{"plugin:event|listen", "plugin:event|unlisten",
                                                          "plugin:opener|open_url", "plugin:fs|exists"};
            if (!local || context.window_label != "main" || std::ranges::find(allowed, key) == allowed.end())
                return std::nullopt;
            return std::vector<Json>{};
        };
        // build consumes the builder; on failure the error's message is printed and setup stops.
        auto app = std::move(builder).build(std::move(definition));
        ASSERT_TRUE(app) << app.error().message;
        shared->app = std::make_unique<ShellApp>(std::move(*app));
        ASSERT_TRUE(shared->app->open_windows());
        // Waits until the view exists, has a URI and has stopped loading, so every test starts on
        // a loaded page.
        ASSERT_TRUE(run_until([] {
            WebKitWebView* view = shared->platform->web_view();
            return view && !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view);
        }));
    }

    static WebKitWebView* view() { return shared->platform->web_view(); }
    // Runs body in the page with args and returns its value, or a null Json when the call did not
    // finish or failed, so comparisons fail instead of throwing.
    static Json page(const std::string& body, const Json& args = Json::object()) {
        auto result = call_in_page(view(), body, args);
        EXPECT_TRUE(result.finished);
        EXPECT_TRUE(result.value) << result.error;
        return result.value.value_or(Json());
    }
};

TEST_F(ShellWindow, TheWindowHasItsSettings) {
    GtkWindow* window = shared->platform->gtk_window();
    ASSERT_NE(window, nullptr);
    EXPECT_STREQ(gtk_window_get_title(window), "Tarnelle");
    EXPECT_TRUE(gtk_window_get_resizable(window));
    EXPECT_TRUE(gtk_window_get_decorated(window));
    GdkPixbuf* icon = gtk_window_get_icon(window);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
    // The size is polled because it may arrive after the window is shown.
    ASSERT_TRUE(run_until([&] {
        int width = 0, height = 0;
        gtk_window_get_size(window, &width, &height);
        return width == 800 && height == 950;
    }));
}

TEST_F(ShellWindow, ThePageIsServedWithAnEnforcedPolicy) {
    EXPECT_STREQ(webkit_web_view_get_uri(view()), "tarnelle://localhost/index.html");
    EXPECT_EQ(page("return document.title;"), "stand-in page");
    EXPECT_EQ(page("return window.moduleRan === true;"), true) << "a module script of the page's origin runs";
    EXPECT_EQ(page("return window.inlineRan === undefined;"), true) << "an inline script is refused by script-src";
    // The setTimeout of 0 lets the violation event fire before the array is read; either directive
    // name counts.
    EXPECT_EQ(page(R"(
        const s = document.createElement('script');
        s.textContent = 'window.injected = true;';
        document.body.appendChild(s);
        await new Promise((r) => setTimeout(r, 0));
        return [window.injected === undefined, window.violations.includes('script-src') || window.violations.includes('script-src-elem')];
    )"),
              Json({true, true}));
}

TEST_F(ShellWindow, CallsGoThroughTheBridge) {
    // A quote, a closing script tag, U+2028 and an accented letter must all come back unchanged in
    // the reply.
    const std::string hostile = "Ana \"</script><script>x()</script> \u2028 é";
    EXPECT_EQ(page("return await hostBridge.callCommand('greet', {name: args.name});", {{"name", hostile}}),
              "Hello, " + hostile + "!");
    // Three ways a call is refused: no such command, a command the ACL leaves out, and an allowed
    // command whose path lies outside the scope.
    const std::vector<std::pair<std::string, std::string>> refusals{
        {"nope", "Command nope not found"},
        {"plugin:fs|write_file", "Command plugin:fs|write_file not allowed by ACL"},
        {"plugin:fs|exists", "forbidden path: /etc/passwd"},
    };
    for (const auto& [command, text] : refusals) {
        SCOPED_TRACE(command);
        EXPECT_EQ(page("try { await hostBridge.callCommand(args.cmd, {path: '/etc/passwd'}); return 'resolved'; }"
                       " catch (e) { return e; }",
                       {{"cmd", command}}),
                  text);
    }
}

TEST_F(ShellWindow, ACallWithoutTheKeyIsRefused) {
    // Posts straight to the message handler with a guessed key, bypassing callCommand; the error
    // callback resolves with the refusal text.
    EXPECT_EQ(page(R"(
        return await new Promise((resolve) => {
            const ok = hostBridge.callbackToId(() => resolve('dispatched'), true);
            const err = hostBridge.callbackToId((e) => resolve(e), true);
            window.webkit.messageHandlers.tarnelle.postMessage(
                JSON.stringify({ key: 'guessed', cmd: 'greet', callback: ok, error: err, payload: { name: 'x' } }));
        });
    )"),
              "invalid call key");
    EXPECT_EQ(page("return typeof window.__tarnelleCallKey;"), "undefined") << "the key is taken away from the page";
}

TEST_F(ShellWindow, LocalFilesAreFetchedWithinTheScope) {
    const std::string song = (shared->files / "music" / "a song é.mp3").string();
    // The whole path is percent-encoded, slashes as %2F and the space as %20.
    EXPECT_EQ(page("return hostBridge.toAssetUrl('/home/a b/x.wav');"),
              "asset://files.localhost/%2Fhome%2Fa%20b%2Fx.wav");
    EXPECT_EQ(page(R"(
        const r = await fetch(hostBridge.toAssetUrl(args.path));
        return [r.status, await r.text()];
    )",
                   {{"path", song}}),
              Json({200, "0123456789"}));
    // The range 2-4 is inclusive: three bytes and status 206.
    EXPECT_EQ(page(R"(
        const r = await fetch(hostBridge.toAssetUrl(args.path), { headers: { Range: 'bytes=2-4' } });
        return [r.status, await r.text()];
    )",
                   {{"path", song}}),
              Json({206, "234"}));
    for (const auto& [path, status] : std::vector<std::pair<std::string, int>>{
             {(shared->files / "music" / "missing.mp3").string(), 404},
             {(shared->files / "music" / "folder").string(), 403},
             {(shared->files / "secret.txt").string(), 403},
         }) {
        SCOPED_TRACE(path);
        EXPECT_EQ(page("const r = await fetch(hostBridge.toAssetUrl(args.path)); return r.status;", {{"path", path}}),
                  status);
    }
}

TEST_F(ShellWindow, OutsideAddressesNeverSitInTheWindow) {
    // The count before the navigation, so a rise shows this one was refused.
    const int before = shared->platform->refused_navigations();
    page("window.location.href = 'https://example.com/'; return null;");
    ASSERT_TRUE(run_until([&] { return shared->platform->refused_navigations() > before; }));
    page("window.open('https://example.com/other'); return null;");
    EXPECT_EQ(page("return location.href;"), "tarnelle://localhost/index.html");

    // A click on an outside link goes to the opener, not into the window.
    page("document.getElementById('out').click(); return null;");
    ASSERT_TRUE(run_until([] { return !shared->opener_checks.empty(); }));
    EXPECT_EQ(shared->opener_checks.back(), "https://example.com/x");
    EXPECT_EQ(page("return location.href;"), "tarnelle://localhost/index.html");
}

TEST_F(ShellWindow, FileDropsReachTheListeners) {
    page(R"(
        window.drops = [];
        const handler = hostBridge.callbackToId((e) => window.drops.push(e));
        window.dropId = await hostBridge.callCommand('plugin:event|listen', { event: 'file-drop', target: { kind: 'Any' }, handler });
        return null;
    )");
    // Of three URIs only the two file ones reach the listener, decoded, so %20 becomes a space,
    // with the drop's position as x and y.
    shared->platform->drop_uris(0, {"file:///music/a%20b.mp3", "file:///music/c.flac", "https://not-a-file/"}, 12, 34);
    ASSERT_TRUE(run_until([&] { return page("return window.drops.length;") == 1; }));
    const Json drop = page("return window.drops[0];");
    EXPECT_EQ(drop["event"], "file-drop");
    EXPECT_EQ(drop["payload"]["paths"], Json({"/music/a b.mp3", "/music/c.flac"}));
    EXPECT_EQ(drop["payload"]["position"], Json({{"x", 12}, {"y", 34}}));

    // The listener is removed both in the page's registry and in the shell.
    page(R"(
        hostEventRegistry.unregisterListener('file-drop', window.dropId);
        await hostBridge.callCommand('plugin:event|unlisten', { event: 'file-drop', eventId: window.dropId });
        return null;
    )");
    shared->platform->drop_uris(0, {"file:///music/d.mp3"}, 0, 0);
    // The greet round trip gives any event from the second drop time to arrive before the count is
    // read, which must stay at 1.
    EXPECT_EQ(page("await hostBridge.callCommand('greet', {name: ''}); return window.drops.length;"), 1);
}

TEST_F(ShellWindow, YAReloadedPageKeepsNoOldListeners) {
    page(R"(
        const handler = hostBridge.callbackToId(() => {});
        await hostBridge.callCommand('plugin:event|listen', { event: 'file-drop', target: { kind: 'Any' }, handler });
        return null;
    )");
    ASSERT_GT(shared->app->bridge().listener_count(), 0u);
    webkit_web_view_reload(view());
    // Reloading drops the old document's listeners in the shell; the wait ends when none is left.
    ASSERT_TRUE(run_until([] { return shared->app->bridge().listener_count() == 0; }));
    ASSERT_TRUE(run_until([] { return !webkit_web_view_is_loading(view()); }));
    EXPECT_EQ(page("return typeof hostBridge.callCommand;"), "function") << "the bridge is back in the new document";
    EXPECT_EQ(page("return await hostBridge.callCommand('greet', {name: 'again'});"), "Hello, again!");
}

// Defined last, since closing leaves no web view for any later test; once it is gone run_loop
// returns 0.
TEST_F(ShellWindow, ZClosingTheWindowEndsTheLoop) {
    shared->platform->close_all();
    ASSERT_TRUE(run_until([] { return shared->platform->web_view() == nullptr; }));
    EXPECT_EQ(shared->app->run_loop(), 0);
}

}  // namespace
}  // namespace tarnelle::window_test
