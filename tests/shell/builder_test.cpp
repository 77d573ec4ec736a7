/*
 * Tests ShellBuilder: how it registers plugins, which definitions build refuses, and what page
 * setup it hands the platform for a window. FakePlatform records each opened window with its
 * PageSetup and can be made to fail initialisation. NoAssets serves no files. A minimal definition
 * with one window and local-only authorisation is spoiled one field at a time to check each build
 * error. The final test drives the recorded PageSetup directly, sending messages and a file drop
 * to see how the bridge, the handler and event delivery are wired.
 */
#include <gtest/gtest.h>

#include "fakes.hpp"
#include "desktop_shell.hpp"
#include "page_scripts.hpp"
#include "plugins.hpp"

namespace tarnelle::shell {
namespace {

using testing::FakeDesktop;
using testing::RecordingPage;

// tag records which registration an instance came from, so the test can tell which of two
// same-named plugins was kept.
class Named final : public Plugin {
public:
    Named(std::string name, int number) : name_(std::move(name)), tag(number) {}
    std::string_view name() const override { return name_; }
    bool handle(PluginCall) override { return false; }
    std::string name_;
    int tag;
};

// Registering "opener" a second time drops the first one and appends the new one at the end, so
// the order becomes dialog, fs, opener.
TEST(ShellBuilderTest, RegisteringANamePresentReplacesItAtTheEnd) {
    ShellBuilder builder;
    builder.plugin(std::make_unique<Named>("opener", 1));
    builder.plugin(std::make_unique<Named>("dialog", 2));
    builder.plugin(std::make_unique<Named>("fs", 3));
    builder.plugin(std::make_unique<Named>("opener", 4));
    std::vector<std::pair<std::string, int>> seen;
    for (const auto& p : builder.plugins()) seen.emplace_back(p->name(), static_cast<const Named&>(*p).tag);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"dialog", 2}, {"fs", 3}, {"opener", 4}}));
}

// Setting init_error makes initialise fail with that text, which build passes on as its error.
class FakePlatform final : public WebPlatform {
public:
    std::optional<std::string> init_error;
    std::vector<std::pair<WindowSpec, PageSetup>> windows;
    FakeDesktop desktop_;
    std::expected<void, std::string> initialise() override {
        if (init_error) return std::unexpected(*init_error);
        return {};
    }
    std::expected<void, std::string> open_window(const WindowSpec& spec, const std::optional<WindowIcon>&,
                                                 PageSetup page) override {
        windows.emplace_back(spec, std::move(page));
        return {};
    }
    int run_loop() override { return 0; }
    DesktopServices& desktop() override { return desktop_; }
};

class NoAssets final : public AssetProvider {
public:
    std::optional<std::vector<std::uint8_t>> lookup_asset(std::string_view) const override { return std::nullopt; }
    std::vector<std::string> script_hashes_for(std::string_view) const override { return {}; }
};

// Builds the smallest definition that builds: one window titled "Test", schemes for the page and
// for assets, no assets, and authorisation granted to any command from a local page.
ShellDefinition definition() {
    ShellDefinition d;
    d.identifier = "com.example.test";
    d.schemes = PageSchemes{"tarnelle", "tarnelle://localhost", "asset"};
    WindowSpec main;
    main.title = "Test";
    d.windows.push_back(main);
    d.assets = std::make_shared<NoAssets>();
    d.authorize = [](const std::string&, const CallContext&, bool local) -> std::optional<std::vector<Json>> {
        if (!local) return std::nullopt;
        return std::vector<Json>{};
    };
    return d;
}

// Each case spoils a single field of a valid definition or platform. Clearing only the asset
// scheme is enough to get "names no schemes".
TEST(ShellBuilderTest, BuildRefusesADefinitionItCannotShow) {
    struct Case {
        const char* label;
        std::function<void(ShellDefinition&, FakePlatform&)> spoil;
        std::string error;
    };
    const std::vector<Case> cases{
        {"no window", [](ShellDefinition& d, FakePlatform&) { d.windows.clear(); }, "the definition has no window"},
        {"an outside address", [](ShellDefinition& d, FakePlatform&) { d.windows[0].url = "https://example.com"; },
         "window main must show one of the program's pages, not https://example.com"},
        {"two windows of one label", [](ShellDefinition& d, FakePlatform&) { d.windows.push_back(d.windows[0]); },
         "two windows have the label main"},
        {"no schemes", [](ShellDefinition& d, FakePlatform&) { d.schemes.asset.clear(); },
         "the definition names no schemes"},
        {"no display", [](ShellDefinition&, FakePlatform& p) { p.init_error = "no display"; }, "no display"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto platform = std::make_unique<FakePlatform>();
        auto d = definition();
        c.spoil(d, *platform);
        ShellBuilder builder;
        builder.platform(std::move(platform));
        // build consumes the builder, so it is called on an rvalue of it.
        auto app = std::move(builder).build(std::move(d));
        ASSERT_FALSE(app);
        EXPECT_EQ(app.error().message, c.error);
    }
}

TEST(ShellBuilderTest, TheWindowGetsThePageScriptsAndTheBridge) {
    auto platform_owner = std::make_unique<FakePlatform>();
    FakePlatform* platform = platform_owner.get();
    ShellBuilder builder;
    const std::string key = builder.call_key().text();
    builder.plugin(std::make_unique<LinkOpener>(true, nullptr));
    builder.plugin(std::make_unique<SystemDialogs>());
    builder.plugin(std::make_unique<FileSystemCommands>());
    std::vector<std::string> handled;
    builder.invoke_handler([&](CommandCall call) {
        handled.push_back(call.name);
        return false;
    });
    builder.platform(std::move(platform_owner));
    auto app = std::move(builder).build(definition());
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->open_windows());
    ASSERT_EQ(platform->windows.size(), 1u);
    const auto& page = platform->windows[0].second;
    // The start URL and the allowed prefix both come from the page origin in the schemes, and the
    // profile name is the definition's identifier.
    EXPECT_EQ(page.start_url, "tarnelle://localhost/index.html");
    EXPECT_EQ(page.allowed_prefix, "tarnelle://localhost/");
    EXPECT_EQ(page.profile_name, "com.example.test");
    ASSERT_EQ(page.scripts.size(), 4u);
    // The key is kept only in the first script, and the loop below checks that none of the three
    // fixed scripts holds it.
    EXPECT_NE(page.scripts[0].find(key), std::string::npos) << "the run's key comes in a script of its own";
    EXPECT_EQ(page.scripts[1], page_scripts::bridge);
    EXPECT_EQ(page.scripts[2], page_scripts::link_click_interceptor);
    EXPECT_EQ(page.scripts[3], page_scripts::dialog_override);
    for (const auto& fixed :
         {page_scripts::bridge, page_scripts::link_click_interceptor, page_scripts::dialog_override})
        EXPECT_EQ(fixed.find(key), std::string_view::npos) << "the fixed scripts never hold the run's key";
    EXPECT_NE(page_scripts::bridge.find("'asset://files.localhost/'"), std::string_view::npos);

    auto sink = std::make_shared<RecordingPage>();
    // Messages enter through the page setup's on_message with a local page URL, the same path a
    // real window would use.
    const auto call = [&](const std::string& cmd, Json payload) {
        page.on_message(Json{{"key", key}, {"cmd", cmd}, {"callback", 1}, {"error", 2}, {"payload", payload}}.dump(),
                        "tarnelle://localhost/index.html", sink);
    };
    call("unknown_command", Json::object());
    call("plugin:event|listen", {{"event", "file-drop"}, {"handler", 9}});
    ASSERT_TRUE(page.on_file_drop);
    // The drop position arrives as the integers 10 and 20 and appears in the event payload as the
    // numbers 10.0 and 20.0.
    page.on_file_drop({"/music/a.mp3", "/music/b.mp3"}, 10, 20);
    const auto got = sink->deliveries();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].value, "Command unknown_command not found");
    // The unknown command was offered to the handler first and declined, which is why the page got
    // "not found".
    EXPECT_EQ(handled, (std::vector<std::string>{"unknown_command"}));
    EXPECT_EQ(got[2].id, 9u);
    EXPECT_EQ(got[2].value["event"], "file-drop");
    EXPECT_EQ(got[2].value["payload"],
              (Json{{"paths", {"/music/a.mp3", "/music/b.mp3"}}, {"position", {{"x", 10.0}, {"y", 20.0}}}}));
    EXPECT_TRUE(app->main_thread().has_value());
}

}  // namespace
}  // namespace tarnelle::shell
