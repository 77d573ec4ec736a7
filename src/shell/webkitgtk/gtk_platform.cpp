// The shell's platform over GTK 3 and WebKitGTK 4.1: the windows and their web
// views. The page sink, the schemes, the dialogs and the file drops each have
// a file of their own beside this one. Main thread only, except
// PageSink::deliver, which posts to it.
#include "webkitgtk/gtk_platform.hpp"

#include <utility>

#include "glib_handles.hpp"
#include "page_channel.hpp"
#include "webkitgtk/dialogs.hpp"
#include "webkitgtk/platform_window.hpp"
#include "webkitgtk/report_fault.hpp"
#include "webkitgtk/scheme_serving.hpp"

namespace tarnelle::shell::gtk {

using glib::Bytes;
using glib::GText;
using glib::ObjectRef;
using glib::Owned;

GtkWebPlatform::GtkWebPlatform() : desktop_(make_gtk_desktop()), settle_function_(SETTLE_FUNCTION_NAME) {}

GtkWebPlatform::~GtkWebPlatform() {
    for (const auto& w : windows_) {
        if (w->content) g_signal_handlers_disconnect_by_data(w->content.get(), w.get());
        if (w->view) g_signal_handlers_disconnect_by_data(w->view, w.get());
        if (w->window) g_signal_handlers_disconnect_by_data(w->window, w.get());
    }
    for (const auto& w : windows_) {
        w->view = nullptr;
        if (w->window) gtk_widget_destroy(std::exchange(w->window, nullptr));
    }
}

DesktopServices& GtkWebPlatform::desktop() { return *desktop_; }

std::expected<void, std::string> GtkWebPlatform::initialise() {
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot connect to the window system (no display)");
    return {};
}

namespace {
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
}  // namespace

gboolean GtkWebPlatform::Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                                  WebKitPolicyDecisionType type, gpointer data) {
    try {
        auto& window = *static_cast<Window*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            ++window.platform->refused_navigations_;
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            auto* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // Only the program's own pages ever sit in the window.
            if (!uri || !g_str_has_prefix(uri, window.page.allowed_prefix.c_str())) {
                ++window.platform->refused_navigations_;
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
        }
        return FALSE;
    } catch (...) {
        report_fault("a navigation decision");
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
}

void GtkWebPlatform::Window::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                               gpointer data) {
    try {
        auto& window = *static_cast<Window*>(data);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value)) return;  // not one of the bridge's calls
        GText text(jsc_value_to_string(value));
        const char* uri = window.view ? webkit_web_view_get_uri(window.view) : nullptr;
        if (window.page.on_message) window.page.on_message(text.str(), uri ? uri : "", window.sink);
    } catch (...) {
        report_fault("a message from the page");
    }
}

void GtkWebPlatform::Window::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    try {
        auto& window = *static_cast<Window*>(data);
        if (event == WEBKIT_LOAD_COMMITTED && window.page.on_new_document) window.page.on_new_document(window.sink);
    } catch (...) {
        report_fault("a new document");
    }
}

void GtkWebPlatform::Window::on_destroyed(GtkWidget*, gpointer data) {
    auto& closed = *static_cast<Window*>(data);
    closed.window = nullptr;
    closed.view = nullptr;
    closed.platform->window_closed();
}

std::expected<void, std::string> GtkWebPlatform::open_window(const WindowSpec& spec,
                                                             const std::optional<WindowIcon>& icon, PageSetup page) {
    auto window = std::make_unique<Window>();
    window->platform = this;
    window->page = std::move(page);
    auto& w = *window;

    // The web view's profile lies under the user's data folder, named after the product.
    GText data_dir(g_build_filename(g_get_user_data_dir(), w.page.profile_name.c_str(), nullptr));
    GText cache_dir(g_build_filename(g_get_user_cache_dir(), w.page.profile_name.c_str(), nullptr));
    auto data_manager = ObjectRef<WebKitWebsiteDataManager>::adopt(
        spec.incognito ? webkit_website_data_manager_new_ephemeral()
                       : webkit_website_data_manager_new("base-data-directory", data_dir.get(), "base-cache-directory",
                                                         cache_dir.get(), nullptr));
    auto context =
        ObjectRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(data_manager.get()));
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, w.page.app_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, w.page.asset_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, w.page.asset_scheme.c_str());
    register_scheme(context.get(), w.page.app_scheme, w.page.serve_app);
    register_scheme(context.get(), w.page.asset_scheme, w.page.serve_asset);

    w.content = ObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    for (const auto& script : w.page.scripts) {
        const Owned<WebKitUserScript, webkit_user_script_unref> user_script(
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        webkit_user_content_manager_add_script(w.content.get(), user_script.get());
    }
    const std::string signal = "script-message-received::" + w.page.message_handler;
    g_signal_connect(w.content.get(), signal.c_str(), G_CALLBACK(Window::on_script_message), &w);
    webkit_user_content_manager_register_script_message_handler(w.content.get(), w.page.message_handler.c_str());

    // The page may start its audio without a user gesture. The view asks a
    // gesture of a page's first sound, and a click that comes just after the
    // host has run page scripts (the bridge's replies and events) can carry
    // none: Play would show Pause and the audio context stay suspended. The
    // page is our own, served from the asset table, and nothing else loads
    // in the view. The view takes its own reference to the policies.
    auto policies = ObjectRef<WebKitWebsitePolicies>::adopt(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
    // The view is floating until the window takes it: sunk here, handed over
    // by gtk_container_add, and this reference dropped when we return.
    auto view = ObjectRef<WebKitWebView>::ref_sink(
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                                     w.content.get(), "website-policies", policies.get(), nullptr)));
    w.view = view.get();
    w.sink = std::make_shared<GtkPageSink>(w.view, settle_function_);
    WebKitSettings* settings = webkit_web_view_get_settings(w.view);
    webkit_settings_set_enable_javascript(settings, !spec.javascript_disabled);
    webkit_settings_set_enable_developer_extras(settings, spec.devtools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // The page is a few controls and one 2D canvas: painting it on the CPU
    // costs less than compositing it, which on a machine without a GPU runs
    // through software GL for every change (about 25 ms a position update).
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(w.view, "decide-policy", G_CALLBACK(Window::on_decide_policy), &w);
    g_signal_connect(w.view, "create", G_CALLBACK(on_create), &w);
    g_signal_connect(w.view, "load-changed", G_CALLBACK(Window::on_load_changed), &w);
    if (w.page.on_file_drop) connect_file_drops(w);

    w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w.window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w.window), static_cast<gint>(spec.width), static_cast<gint>(spec.height));
    gtk_window_set_resizable(GTK_WINDOW(w.window), spec.resizable);
    gtk_window_set_decorated(GTK_WINDOW(w.window), spec.decorations);
    gtk_window_set_keep_above(GTK_WINDOW(w.window), spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w.window), spec.skip_taskbar);
    gtk_window_set_accept_focus(GTK_WINDOW(w.window), TRUE);
    gtk_window_set_focus_on_map(GTK_WINDOW(w.window), spec.focus);
    if (spec.center) gtk_window_set_position(GTK_WINDOW(w.window), GTK_WIN_POS_CENTER);
    if (spec.maximized) gtk_window_maximize(GTK_WINDOW(w.window));
    if (spec.fullscreen) gtk_window_fullscreen(GTK_WINDOW(w.window));
    if (icon && icon->width > 0 && icon->height > 0 &&
        icon->rgba.size() >= static_cast<std::size_t>(icon->width) * static_cast<std::size_t>(icon->height) * 4) {
        const Bytes pixels(g_bytes_new(icon->rgba.data(), icon->rgba.size()));
        auto pixbuf = ObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
            pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, icon->width, icon->height, icon->width * 4));
        gtk_window_set_icon(GTK_WINDOW(w.window), pixbuf.get());
    }
    gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
    g_signal_connect(w.window, "destroy", G_CALLBACK(Window::on_destroyed), &w);
    if (!desktop_parent_set_) {
        desktop_->set_parent(GTK_WINDOW(w.window));
        desktop_parent_set_ = true;
    }

    webkit_web_view_load_uri(w.view, w.page.start_url.c_str());
    if (spec.visible) gtk_widget_show_all(w.window);
    ++open_windows_;
    windows_.push_back(std::move(window));
    return {};
}

void GtkWebPlatform::window_closed() {
    if (--open_windows_ == 0 && loop_running_) gtk_main_quit();
}

int GtkWebPlatform::run_loop() {
    if (open_windows_ == 0) return 0;
    loop_running_ = true;
    gtk_main();
    loop_running_ = false;
    return 0;
}

void GtkWebPlatform::close_all() {
    for (auto& window : windows_)
        if (window->window) gtk_window_close(GTK_WINDOW(window->window));
}

WebKitWebView* GtkWebPlatform::web_view(std::size_t index) const {
    return index < windows_.size() ? windows_[index]->view : nullptr;
}

GtkWindow* GtkWebPlatform::gtk_window(std::size_t index) const {
    return index < windows_.size() ? GTK_WINDOW(windows_[index]->window) : nullptr;
}

}  // namespace tarnelle::shell::gtk

namespace tarnelle::shell {

std::unique_ptr<WebPlatform> make_system_platform() { return std::make_unique<gtk::GtkWebPlatform>(); }

}  // namespace tarnelle::shell
