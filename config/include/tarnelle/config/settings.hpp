#pragma once
// The product's settings as the shell is started with them: identity, the one
// window, the page's security policy, build inputs and bundle icons.
// Everything here is built from constants by build_app_definition; nothing is
// read from a file. Values are plain owned copies, safe to read from any thread
// once built. A setting that is "not set" is an empty optional: the shell's own
// behaviour for an absent setting applies.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnelle {

// A URL taken apart by GLib's parser. `port` is -1 when the URL names none.
struct Url {
    std::string text;  // the URL as GLib writes it back
    std::string scheme;
    std::string host;
    int port = -1;
    std::string path;

    friend bool operator==(const Url&, const Url&) = default;
};

// Parses an absolute URL; the error text is the parser's.
[[nodiscard]] std::expected<Url, std::string> parse_url(std::string_view text);

// major.minor.patch[-pre.release][+build.metadata]
struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> preRelease;     // dot-separated identifiers; empty: none
    std::vector<std::string> buildMetadata;  // dot-separated identifiers; empty: none

    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// Strict semantic-version syntax: no leading zeros in numbers, no empty identifiers.
[[nodiscard]] std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// Where the window's `url` points.
struct WindowUrl {
    enum class Kind { App, External };
    Kind kind = Kind::App;
    std::string value;  // App: a path among the program's own pages

    friend bool operator==(const WindowUrl&, const WindowUrl&) = default;
};

enum class TitleBarStyle { Standard };
enum class ScrollBarStyle { Default };

// The settings of one window, in the order of their keys (WINDOW_SETTING_KEYS).
// Sizes and positions are logical pixels.
struct WindowSettings {
    std::string label;
    bool create = true;
    WindowUrl url;
    std::optional<std::string> userAgent;
    bool dragDropEnabled = true;
    bool center = false;
    std::optional<double> x;
    std::optional<double> y;
    double width = 800.0;
    double height = 600.0;
    std::optional<double> minWidth;
    std::optional<double> minHeight;
    std::optional<double> maxWidth;
    std::optional<double> maxHeight;
    std::optional<nlohmann::json> preventOverflow;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    std::string title;
    bool fullscreen = false;
    bool focus = true;
    bool focusable = true;
    bool transparent = false;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool alwaysOnBottom = false;
    bool alwaysOnTop = false;
    bool visibleOnAllWorkspaces = false;
    bool contentProtected = false;
    bool skipTaskbar = false;
    std::optional<std::string> windowClassname;
    std::optional<std::string> theme;
    TitleBarStyle titleBarStyle = TitleBarStyle::Standard;
    std::optional<nlohmann::json> trafficLightPosition;
    bool hiddenTitle = false;
    bool acceptFirstMouse = false;
    std::optional<std::string> tabbingIdentifier;
    std::optional<std::string> additionalBrowserArgs;
    bool shadow = true;
    std::optional<nlohmann::json> windowEffects;
    bool incognito = false;
    std::optional<std::string> parent;
    std::optional<std::string> proxyUrl;
    bool zoomHotkeysEnabled = false;
    bool browserExtensionsEnabled = false;
    bool useHttpsScheme = false;
    std::optional<bool> devtools;
    std::optional<std::string> backgroundColor;
    std::optional<std::string> backgroundThrottling;
    bool javascriptDisabled = false;
    bool allowLinkPreview = true;
    bool disableInputAccessoryView = false;
    std::optional<std::string> dataDirectory;
    std::optional<std::string> dataStoreIdentifier;
    ScrollBarStyle scrollBarStyle = ScrollBarStyle::Default;
};

inline constexpr std::size_t WINDOW_SETTING_COUNT = 57;
extern const std::array<std::string_view, WINDOW_SETTING_COUNT> WINDOW_SETTING_KEYS;

// The window's settings as (key, value) in key order; a setting that is not set
// has no value. The shell and diagnostics read the settings through this list
// when they need them by name.
struct WindowSettingEntry {
    std::string_view key;
    std::optional<nlohmann::json> value;
};
[[nodiscard]] std::array<WindowSettingEntry, WINDOW_SETTING_COUNT> window_setting_entries(const WindowSettings& window);

struct AssetAccessSettings {
    std::vector<std::string> allowedPaths;
};

struct SecuritySettings {
    std::string csp;
    AssetAccessSettings assetAccess;
};

struct BuildSettings {
    Url devServerUrl;
    std::string pageDir;
};

struct BundleSettings {
    std::vector<std::string> iconFiles;
};

struct AppSettings {
    std::string productName;
    std::string version;
    std::string identifier;
    std::vector<WindowSettings> windows;
    SecuritySettings security;
    BuildSettings build;
    BundleSettings bundle;
    std::map<std::string, nlohmann::json> plugins;
};

struct PackageDescriptor {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string codeName;
};

// The window icon: 32 x 32 straight-alpha RGBA, rows from the top. The pixels
// are a constant of the program, referred to in place.
struct WindowIcon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba;  // width * height * 4 bytes
};

inline constexpr std::size_t DEFAULT_WINDOW_ICON_SIZE = 32 * 32 * 4;
// Decoded at build time from icons/32x32.png.
extern const std::array<std::uint8_t, DEFAULT_WINDOW_ICON_SIZE> DEFAULT_WINDOW_ICON_RGBA;

// The page's content-security policy, naming the asset origin in both forms.
[[nodiscard]] std::string make_csp();

// The settings parts of the definition, in their order of construction.
[[nodiscard]] AppSettings make_app_settings();
[[nodiscard]] PackageDescriptor make_package_descriptor();
[[nodiscard]] WindowIcon default_window_icon();

}  // namespace tarnelle
