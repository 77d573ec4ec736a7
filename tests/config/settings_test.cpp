/*
 * Checks the application's built-in configuration against fixed expectations: the single window's
 * settings table, the content security policy, the scheme and origin constants, the product
 * identity, build and bundle fields, the package descriptor, the embedded default window icon, and
 * the semantic-version and URL parsers. Each test builds what it needs through the config
 * functions, so the tests share no state and may run in any order. Table-driven tests wrap each
 * row in SCOPED_TRACE, so a failure names its key or input text.
 */
#include <gtest/gtest.h>

#include <string>

#include "tarnelle/config/schemes.hpp"
#include "tarnelle/config/settings.hpp"
#include "tarnelle/config/version.hpp"

namespace tarnelle {
namespace {

using nlohmann::json;

// Walks the window's settings in declaration order; a key that is not set is expected as an empty
// optional, and a set key as the exact JSON value, including number versus boolean versus string.
TEST(WindowSettings, HoldsTheOneWindowUnderItsKeysInOrder) {
    const auto settings = make_app_settings();
    // ASSERT stops the test here, because indexing windows[0] further down would be out of range
    // on an empty list.
    ASSERT_EQ(settings.windows.size(), 1u);

    struct Row {
        std::string_view key;
        std::optional<json> value;  // empty: not set
    };
    const std::optional<json> unset;
    const Row expected[] = {
        {"label", json("main")},
        {"create", json(true)},
        {"url", json("index.html")},
        {"userAgent", unset},
        {"dragDropEnabled", json(true)},
        {"center", json(false)},
        {"x", unset},
        {"y", unset},
        {"width", json(800.0)},
        {"height", json(950.0)},
        {"minWidth", unset},
        {"minHeight", unset},
        {"maxWidth", unset},
        {"maxHeight", unset},
        {"preventOverflow", unset},
        {"resizable", json(true)},
        {"maximizable", json(true)},
        {"minimizable", json(true)},
        {"closable", json(true)},
        {"title", json("Tarnelle")},
        {"fullscreen", json(false)},
        {"focus", json(true)},
        {"focusable", json(true)},
        {"transparent", json(false)},
        {"maximized", json(false)},
        {"visible", json(true)},
        {"decorations", json(true)},
        {"alwaysOnBottom", json(false)},
        {"alwaysOnTop", json(false)},
        {"visibleOnAllWorkspaces", json(false)},
        {"contentProtected", json(false)},
        {"skipTaskbar", json(false)},
        {"windowClassname", unset},
        {"theme", unset},
        {"titleBarStyle", json("standard")},
        {"trafficLightPosition", unset},
        {"hiddenTitle", json(false)},
        {"acceptFirstMouse", json(false)},
        {"tabbingIdentifier", unset},
        {"additionalBrowserArgs", unset},
        {"shadow", json(true)},
        {"windowEffects", unset},
        {"incognito", json(false)},
        {"parent", unset},
        {"proxyUrl", unset},
        {"zoomHotkeysEnabled", json(false)},
        {"browserExtensionsEnabled", json(false)},
        {"useHttpsScheme", json(false)},
        {"devtools", unset},
        {"backgroundColor", unset},
        {"backgroundThrottling", unset},
        {"javascriptDisabled", json(false)},
        {"allowLinkPreview", json(true)},
        {"disableInputAccessoryView", json(false)},
        {"dataDirectory", unset},
        {"dataStoreIdentifier", unset},
        {"scrollBarStyle", json("default")},
    };
    // Fails the build rather than the run when a window key is added or removed without a matching
    // row in this table.
    static_assert(std::size(expected) == WINDOW_SETTING_COUNT);

    const auto entries = window_setting_entries(settings.windows[0]);
    // Each index is checked three ways: the key constant, the key the entry reports, and its
    // value. A reordering of keys and a value attached to the wrong key both show up.
    for (std::size_t i = 0; i < WINDOW_SETTING_COUNT; ++i) {
        SCOPED_TRACE(std::string(expected[i].key));
        EXPECT_EQ(WINDOW_SETTING_KEYS[i], expected[i].key);
        EXPECT_EQ(entries[i].key, expected[i].key);
        EXPECT_EQ(entries[i].value, expected[i].value);
    }
    // Beyond its JSON text, the url must also be classified as an App url.
    EXPECT_EQ(settings.windows[0].url.kind, WindowUrl::Kind::App);
}

TEST(SecuritySettings, PolicyNamesTheAssetOriginInBothForms) {
    const auto settings = make_app_settings();
    // The asset host must appear under both http and https, next to the bare asset: scheme, blob:
    // and data:.
    EXPECT_EQ(settings.security.csp,
              "default-src 'self' 'unsafe-inline' 'unsafe-eval' asset: http://files.localhost https://files.localhost "
              "blob: data:;");
    // The single pattern ** is the only allowed asset path.
    EXPECT_EQ(settings.security.assetAccess.allowedPaths, std::vector<std::string>{"**"});
}

TEST(Schemes, OriginsAreComposedFromTheSchemeAndHost) {
    EXPECT_EQ(std::string(APP_ORIGIN), std::string(APP_SCHEME) + "://" + std::string(APP_HOST));
    EXPECT_EQ(std::string(ASSET_ORIGIN), std::string(ASSET_SCHEME) + "://" + std::string(ASSET_HOST));
    EXPECT_EQ(std::string(ASSET_URL_PREFIX), std::string(ASSET_ORIGIN) + "/");
    EXPECT_EQ(APP_ORIGIN, "tarnelle://localhost");
    EXPECT_EQ(ASSET_URL_PREFIX, "asset://files.localhost/");
    // The policy's asset sources follow the same constants.
    const auto csp = make_csp();
    // The trailing space in the two host searches makes sure the policy lists the host itself and
    // not a longer name that merely starts with it.
    EXPECT_NE(csp.find(std::string(ASSET_SCHEME) + ":"), std::string::npos);
    EXPECT_NE(csp.find("http://" + std::string(ASSET_HOST) + " "), std::string::npos);
    EXPECT_NE(csp.find("https://" + std::string(ASSET_HOST) + " "), std::string::npos);
}

TEST(AppSettings, IdentityBuildAndBundle) {
    const auto settings = make_app_settings();
    EXPECT_EQ(settings.productName, "Tarnelle");
    EXPECT_EQ(settings.version, "0.1.0");
    // The settings version must equal the shared version constant, so the two cannot drift apart.
    EXPECT_EQ(settings.version, PRODUCT_VERSION);
    EXPECT_EQ(settings.identifier, "com.velmor.tarnelle");
    EXPECT_TRUE(settings.plugins.empty());

    // The dev server URL is kept both parsed into scheme, host and port and as its original text.
    EXPECT_EQ(settings.build.devServerUrl.scheme, "http");
    EXPECT_EQ(settings.build.devServerUrl.host, "localhost");
    EXPECT_EQ(settings.build.devServerUrl.port, 5173);
    EXPECT_EQ(settings.build.devServerUrl.text, "http://localhost:5173");
    EXPECT_EQ(settings.build.pageDir, "../dist");

    EXPECT_EQ(settings.bundle.iconFiles,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/icon.icns", "icons/icon.ico"}));
}

TEST(PackageDescriptor, CarriesTheSameVersionParsed) {
    const auto package = make_package_descriptor();
    EXPECT_EQ(package.name, "Tarnelle");
    // The package holds the same 0.1.0 version, but parsed: major 0, minor 1, patch 0, with no
    // pre-release or build identifiers.
    EXPECT_EQ(package.version, (SemanticVersion{0, 1, 0, {}, {}}));
    EXPECT_EQ(package.authors, "you");
    EXPECT_EQ(package.description.size(), 11u);
    EXPECT_EQ(package.codeName, "tarnelle");
}

TEST(DefaultWindowIcon, RefersToTheConstantPixelsInPlace) {
    const auto icon = default_window_icon();
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    // 4096 bytes is 32 × 32 pixels × 4 bytes (RGBA).
    EXPECT_EQ(icon.rgba.size(), 4096u);
    // Equal data pointers show that the icon views the constant's own storage rather than a copy.
    EXPECT_EQ(icon.rgba.data(), DEFAULT_WINDOW_ICON_RGBA.data());
    // The logo is drawn on a transparent ground: some pixels are see-through, some opaque.
    bool any_clear = false;
    bool any_opaque = false;
    // Byte 3 of each 4-byte pixel is alpha, so starting at 3 and stepping by 4 visits every alpha
    // value, 1024 of them for a 32 × 32 image.
    for (std::size_t i = 3; i < icon.rgba.size(); i += 4) {
        any_clear |= icon.rgba[i] == 0;
        any_opaque |= icon.rgba[i] == 255;
    }
    EXPECT_TRUE(any_clear);
    EXPECT_TRUE(any_opaque);
}

TEST(SemanticVersion, ParsesStrictSyntax) {
    struct Case {
        const char* text;
        std::optional<SemanticVersion> expected;
    };
    // Leading zeros are refused in the numeric core and in numeric pre-release identifiers
    // ("01.0.0", "1.00.0", "1.0.0-01") but allowed in build metadata ("build.007"). Empty
    // identifiers, underscores, extra text around the version and a number too large to hold are
    // all refused. In "1.0.0-x+y-z" the first + ends the pre-release, so the hyphen after it
    // belongs to the build metadata.
    const Case cases[] = {
        {"0.1.0", SemanticVersion{0, 1, 0, {}, {}}},
        {"10.20.30", SemanticVersion{10, 20, 30, {}, {}}},
        {"1.2.3-alpha.1", SemanticVersion{1, 2, 3, {"alpha", "1"}, {}}},
        {"1.2.3-0.rc-1+build.007", SemanticVersion{1, 2, 3, {"0", "rc-1"}, {"build", "007"}}},
        {"1.0.0+exp.sha.5114f85", SemanticVersion{1, 0, 0, {}, {"exp", "sha", "5114f85"}}},
        {"1.0.0-x+y-z", SemanticVersion{1, 0, 0, {"x"}, {"y-z"}}},
        {"", std::nullopt},
        {"1", std::nullopt},
        {"1.0", std::nullopt},
        {"1.0.0.0", std::nullopt},
        {"01.0.0", std::nullopt},
        {"1.00.0", std::nullopt},
        {"1.0.0-", std::nullopt},
        {"1.0.0+", std::nullopt},
        {"1.0.0-01", std::nullopt},
        {"1.0.0-a..b", std::nullopt},
        {"1.0.0-a_b", std::nullopt},
        {"1.0.0 ", std::nullopt},
        {"v1.0.0", std::nullopt},
        {"-1.0.0", std::nullopt},
        {"1.0.99999999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_semantic_version(c.text);
        if (c.expected) {
            // ASSERT keeps *parsed below from running on an error, and the streamed message shows
            // the parser's reason.
            ASSERT_TRUE(parsed.has_value()) << parsed.error();
            EXPECT_EQ(*parsed, *c.expected);
        } else {
            EXPECT_FALSE(parsed.has_value());
            // The guard keeps error() from being read on a value when the EXPECT above has already
            // failed and the test carries on.
            if (!parsed) {
                EXPECT_FALSE(parsed.error().empty());
            }
        }
    }
}

TEST(Url, ParsesAbsoluteUrlsAndRefusesOthers) {
    struct Case {
        const char* text;
        bool ok;
        const char* scheme;
        const char* host;
        int port;
    };
    // A port of -1 means the text gave none. IPv6 hosts come back without their brackets, and the
    // oversized port 99999999 is refused.
    const Case cases[] = {
        {"http://localhost:5173", true, "http", "localhost", 5173},
        {"https://example.org/a/b?c=1", true, "https", "example.org", -1},
        {"http://[::1]:8080/", true, "http", "::1", 8080},
        {"", false, "", "", 0},
        {"localhost:5173", true, "localhost", "", -1},  // a scheme followed by a path: absolute, if odd
        {"no scheme here", false, "", "", 0},
        {"http://[::1", false, "", "", 0},
        {"http://host:99999999/", false, "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = parse_url(c.text);
        // ASSERT ends the test when success differs from the case, so the field checks never touch
        // a missing value.
        ASSERT_EQ(url.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_FALSE(url.error().empty());
            continue;
        }
        EXPECT_EQ(url->scheme, c.scheme);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
    }
}

}  // namespace
}  // namespace tarnelle
