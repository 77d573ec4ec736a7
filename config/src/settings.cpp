// The product's settings, built from constants.

#include "tarnelle/config/settings.hpp"

#include <stdexcept>

#include "tarnelle/config/schemes.hpp"
#include "tarnelle/config/version.hpp"

namespace tarnelle {
namespace {

constexpr std::string_view PRODUCT_NAME = "Tarnelle";
constexpr std::string_view IDENTIFIER = "com.velmor.tarnelle";
constexpr std::string_view DEV_SERVER_URL = "http://localhost:5173";
constexpr std::string_view PAGE_DIR = "../dist";

// An unset optional becomes nullopt rather than JSON null, so the entry carries no value; a set
// one goes through nlohmann's conversion for T.
template <typename T>
std::optional<nlohmann::json> value_of(const std::optional<T>& setting) {
    if (!setting) return std::nullopt;
    return nlohmann::json(*setting);
}

}  // namespace

// Position i here names values[i] in window_setting_entries, so adding, removing or reordering a
// key needs the same change there, and both arrays are sized by WINDOW_SETTING_COUNT.
const std::array<std::string_view, WINDOW_SETTING_COUNT> WINDOW_SETTING_KEYS = {
    "label",
    "create",
    "url",
    "userAgent",
    "dragDropEnabled",
    "center",
    "x",
    "y",
    "width",
    "height",
    "minWidth",
    "minHeight",
    "maxWidth",
    "maxHeight",
    "preventOverflow",
    "resizable",
    "maximizable",
    "minimizable",
    "closable",
    "title",
    "fullscreen",
    "focus",
    "focusable",
    "transparent",
    "maximized",
    "visible",
    "decorations",
    "alwaysOnBottom",
    "alwaysOnTop",
    "visibleOnAllWorkspaces",
    "contentProtected",
    "skipTaskbar",
    "windowClassname",
    "theme",
    "titleBarStyle",
    "trafficLightPosition",
    "hiddenTitle",
    "acceptFirstMouse",
    "tabbingIdentifier",
    "additionalBrowserArgs",
    "shadow",
    "windowEffects",
    "incognito",
    "parent",
    "proxyUrl",
    "zoomHotkeysEnabled",
    "browserExtensionsEnabled",
    "useHttpsScheme",
    "devtools",
    "backgroundColor",
    "backgroundThrottling",
    "javascriptDisabled",
    "allowLinkPreview",
    "disableInputAccessoryView",
    "dataDirectory",
    "dataStoreIdentifier",
    "scrollBarStyle",
};

std::array<WindowSettingEntry, WINDOW_SETTING_COUNT> window_setting_entries(const WindowSettings& w) {
    using nlohmann::json;
    // Required fields are wrapped with json, optional ones go through value_of, and
    // preventOverflow, trafficLightPosition and windowEffects are passed as they are;
    // titleBarStyle and scrollBarStyle are always "standard" and "default", whatever w holds.
    const std::optional<json> values[WINDOW_SETTING_COUNT] = {
        json(w.label),
        json(w.create),
        json(w.url.value),
        value_of(w.userAgent),
        json(w.dragDropEnabled),
        json(w.center),
        value_of(w.x),
        value_of(w.y),
        json(w.width),
        json(w.height),
        value_of(w.minWidth),
        value_of(w.minHeight),
        value_of(w.maxWidth),
        value_of(w.maxHeight),
        w.preventOverflow,
        json(w.resizable),
        json(w.maximizable),
        json(w.minimizable),
        json(w.closable),
        json(w.title),
        json(w.fullscreen),
        json(w.focus),
        json(w.focusable),
        json(w.transparent),
        json(w.maximized),
        json(w.visible),
        json(w.decorations),
        json(w.alwaysOnBottom),
        json(w.alwaysOnTop),
        json(w.visibleOnAllWorkspaces),
        json(w.contentProtected),
        json(w.skipTaskbar),
        value_of(w.windowClassname),
        value_of(w.theme),
        json("standard"),
        w.trafficLightPosition,
        json(w.hiddenTitle),
        json(w.acceptFirstMouse),
        value_of(w.tabbingIdentifier),
        value_of(w.additionalBrowserArgs),
        json(w.shadow),
        w.windowEffects,
        json(w.incognito),
        value_of(w.parent),
        value_of(w.proxyUrl),
        json(w.zoomHotkeysEnabled),
        json(w.browserExtensionsEnabled),
        json(w.useHttpsScheme),
        value_of(w.devtools),
        value_of(w.backgroundColor),
        value_of(w.backgroundThrottling),
        json(w.javascriptDisabled),
        json(w.allowLinkPreview),
        json(w.disableInputAccessoryView),
        value_of(w.dataDirectory),
        value_of(w.dataStoreIdentifier),
        json("default"),
    };
    std::array<WindowSettingEntry, WINDOW_SETTING_COUNT> entries;
    // Each entry pairs a key with the value at the same index, relying on the two arrays sharing
    // one order.
    for (std::size_t i = 0; i < WINDOW_SETTING_COUNT; ++i) entries[i] = {WINDOW_SETTING_KEYS[i], values[i]};
    return entries;
}

std::string make_csp() {
    const std::string host(ASSET_HOST);
    // The policy is a single default-src directive listing 'self', the inline and eval allowances,
    // the asset scheme, the asset host over both http and https, then blob: and data:, closed by
    // one semicolon.
    std::string csp = "default-src 'self' 'unsafe-inline' 'unsafe-eval' ";
    csp += ASSET_SCHEME;
    csp += ": http://" + host + " https://" + host + " blob: data:;";
    return csp;
}

// Builds one window labelled "main" that loads the app page index.html at 800 by 950 and is titled
// with the product name, and lets asset access reach every path through "**".
AppSettings make_app_settings() {
    AppSettings settings;
    settings.productName = std::string(PRODUCT_NAME);
    settings.version = std::string(PRODUCT_VERSION);
    settings.identifier = std::string(IDENTIFIER);

    WindowSettings window;
    window.label = "main";
    window.url = {WindowUrl::Kind::App, "index.html"};
    window.width = 800.0;
    window.height = 950.0;
    window.title = std::string(PRODUCT_NAME);
    settings.windows.push_back(std::move(window));

    settings.security.csp = make_csp();
    settings.security.assetAccess.allowedPaths = {"**"};

    // The constant dev server address is parsed at run time, so a bad value surfaces as a thrown
    // std::runtime_error rather than as an error value.
    auto dev_server = parse_url(DEV_SERVER_URL);
    if (!dev_server) throw std::runtime_error("development server address: " + dev_server.error());
    settings.build.devServerUrl = std::move(*dev_server);
    settings.build.pageDir = std::string(PAGE_DIR);

    settings.bundle.iconFiles = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                 "icons/icon.ico"};
    return settings;
}

PackageDescriptor make_package_descriptor() {
    PackageDescriptor package;
    package.name = std::string(PRODUCT_NAME);
    // A malformed PRODUCT_VERSION, such as one with a leading zero like "1.02.0", makes this throw
    // std::runtime_error carrying the parser's message.
    auto version = parse_semantic_version(PRODUCT_VERSION);
    if (!version) throw std::runtime_error("product version: " + version.error());
    package.version = std::move(*version);
    package.authors = "you";
    package.description = "Music Tutor";
    package.codeName = "tarnelle";
    return package;
}

// Width and height are fixed at 32, while the span takes its length from the pixel array itself.
WindowIcon default_window_icon() { return {32, 32, std::span<const std::uint8_t>(DEFAULT_WINDOW_ICON_RGBA)}; }

}  // namespace tarnelle
