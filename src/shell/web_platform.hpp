// The one seam between the shell and a system web view. Everything that
// touches the window system or the web view lives behind it (webkitgtk/);
// another web view can stand behind the same interface.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "command_bridge.hpp"
#include "plugin.hpp"
#include "scheme_response.hpp"

namespace tarnelle::shell {

struct WindowSpec {
    std::string label = "main";
    std::string url = "index.html";  // a path among the program's own pages
    std::string title;
    double width = 800.0;
    double height = 600.0;
    bool resizable = true;
    bool decorations = true;
    bool center = false;
    bool visible = true;
    bool focus = true;
    bool maximized = false;
    bool fullscreen = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool drag_drop_enabled = true;
    bool incognito = false;
    bool javascript_disabled = false;
    bool devtools = false;
};

// 32-bit RGBA pixels, rows from the top, straight alpha.
struct WindowIcon {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> rgba;
};

struct SchemeRequest {
    std::string url;
    std::string method;
    std::optional<std::string> range;
    std::optional<std::string> origin;
};

using SchemeServer = std::function<SchemeResponse(const SchemeRequest&)>;

struct PageSetup {
    std::string profile_name;  // the folder of the web view's profile, under the user's data folder
    std::string start_url;
    std::string allowed_prefix;  // navigations to any other address are refused
    std::string app_scheme;
    std::string asset_scheme;
    SchemeServer serve_app;
    SchemeServer serve_asset;
    std::vector<std::string> scripts;  // added to every page, in order, before the page's own
    std::string message_handler;
    // A call posted by the page, with the address of the page that posted it.
    std::function<void(std::string message, std::string page_url, std::shared_ptr<PageSink> page)> on_message;
    // Absolute paths of files dropped on the window, with the drop position.
    std::function<void(std::vector<std::string> paths, double x, double y)> on_file_drop;
    // A new document has replaced the page's old one (a load or a reload).
    std::function<void(const std::shared_ptr<PageSink>& page)> on_new_document;
};

class WebPlatform {
public:
    virtual ~WebPlatform() = default;
    // Connects to the window system; an error text when it cannot.
    [[nodiscard]] virtual std::expected<void, std::string> initialise() = 0;
    [[nodiscard]] virtual std::expected<void, std::string> open_window(const WindowSpec& spec,
                                                                       const std::optional<WindowIcon>& icon,
                                                                       PageSetup page) = 0;
    // Runs the event loop until the last window is closed; gives the exit code.
    [[nodiscard]] virtual int run_loop() = 0;
    [[nodiscard]] virtual DesktopServices& desktop() = 0;
};

// The web view of this system.
[[nodiscard]] std::unique_ptr<WebPlatform> make_system_platform();

}  // namespace tarnelle::shell
