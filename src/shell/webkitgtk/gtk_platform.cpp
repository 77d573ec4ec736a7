// The shell's platform over GTK 3 and WebKitGTK 4.1. All GTK and WebKit
// calls of the program are in this file and its header; they run on the
// main thread, except PageSink::deliver, which posts to it.
#include "shell/webkitgtk/gtk_platform.hpp"

#include <cstdio>
#include <exception>
#include <utility>

#include <gio/gio.h>
#include <libsoup/soup.h>

#include "glib_handles.hpp"
#include "shell/page_channel.hpp"

namespace tarnelle::shell::gtk {

using glib::Bytes;
using glib::ErrorBox;
using glib::GText;
using glib::ObjectRef;
using glib::Owned;
using glib::StringVector;
using glib::TextList;

namespace {

// GLib, GTK and WebKit call back through C frames that no exception may cross:
// a fault ends in the callback that raised it, with a line on stderr. Called
// from a catch block only.
void report_fault(const char* where) noexcept {
    try {
        throw;
    } catch (const std::exception& fault) {
        std::fprintf(stderr, "tarnelle: %s failed: %s\n", where, fault.what());
    } catch (...) {
        std::fprintf(stderr, "tarnelle: %s failed\n", where);
    }
}

// ------------------------------------------------------------------ page sink

// Delivers callback values into one web view. Holds the view weakly: a value
// for a view that is gone is dropped.
class GtkPageSink final : public PageSink, public std::enable_shared_from_this<GtkPageSink> {
public:
    explicit GtkPageSink(WebKitWebView* view, std::string settle_function)
        : settle_body_("const settle = window['" + std::move(settle_function) +
                       "']; if (typeof settle === 'function') settle(id, json);") {
        g_weak_ref_init(&view_, view);
    }
    ~GtkPageSink() override { g_weak_ref_clear(&view_); }

    void deliver(std::uint64_t callback_id, std::string json_text) override {
        struct Delivery {
            std::shared_ptr<GtkPageSink> sink;
            std::uint64_t id;
            std::string json;
        };
        auto* delivery = new Delivery{shared_from_this(), callback_id, std::move(json_text)};
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* d = static_cast<Delivery*>(data);
                try {
                    d->sink->deliver_now(d->id, d->json);
                } catch (...) {
                    report_fault("a reply to the page");
                }
                return G_SOURCE_REMOVE;
            },
            delivery, [](gpointer data) { delete static_cast<Delivery*>(data); });
    }

private:
    void deliver_now(std::uint64_t id, const std::string& json) {
        auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&view_));
        if (!view) return;
        auto owned = ObjectRef<WebKitWebView>::adopt(view);
        // The value travels as an argument, never as script text.
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&args, "{sv}", "id", g_variant_new_double(static_cast<double>(id)));
        g_variant_builder_add(&args, "{sv}", "json", g_variant_new_string(json.c_str()));
        webkit_web_view_call_async_javascript_function(view, settle_body_.c_str(), -1, g_variant_builder_end(&args),
                                                       nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    GWeakRef view_{};
    std::string settle_body_;
};

// ------------------------------------------------------------------ schemes

std::optional<std::string> header_value(SoupMessageHeaders* headers, const char* name) {
    if (!headers) return std::nullopt;
    const char* value = soup_message_headers_get_one(headers, name);
    if (!value) return std::nullopt;
    return std::string(value);
}

ObjectRef<GInputStream> memory_stream(std::vector<std::uint8_t> bytes) {
    // The bytes move into the GBytes, which frees them.
    auto owned = std::make_unique<std::vector<std::uint8_t>>(std::move(bytes));
    const auto* view = owned.get();
    const Bytes data(g_bytes_new_with_free_func(
        view->data(), view->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
        owned.release()));
    return ObjectRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(data.get()));
}

// The slice's bytes as a stream: a slice that runs to the end of the file is
// streamed from the file, a shorter one read into memory.
std::expected<ObjectRef<GInputStream>, int> slice_stream(const FileSlice& slice) {
    if (slice.length == 0) return memory_stream({});
    auto file = ObjectRef<GFile>::adopt(g_file_new_for_path(slice.path.c_str()));
    ErrorBox error;
    auto stream = ObjectRef<GFileInputStream>::adopt(g_file_read(file.get(), nullptr, error.out()));
    if (!stream) return std::unexpected(g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND) ? 404 : 403);
    ErrorBox size_error;
    auto info = ObjectRef<GFileInfo>::adopt(
        g_file_input_stream_query_info(stream.get(), G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, size_error.out()));
    const auto size = info ? static_cast<std::uint64_t>(g_file_info_get_size(info.get())) : 0;
    if (slice.offset > 0 &&
        !g_seekable_seek(G_SEEKABLE(stream.get()), static_cast<goffset>(slice.offset), G_SEEK_SET, nullptr, nullptr))
        return std::unexpected(403);
    if (info && slice.offset + slice.length == size)
        return ObjectRef<GInputStream>::ref(G_INPUT_STREAM(stream.get()));
    std::vector<std::uint8_t> bytes(slice.length);
    gsize read = 0;
    if (!g_input_stream_read_all(G_INPUT_STREAM(stream.get()), bytes.data(), bytes.size(), &read, nullptr, nullptr))
        return std::unexpected(403);
    bytes.resize(read);
    return memory_stream(std::move(bytes));
}

void finish_request(WebKitURISchemeRequest* request, SchemeResponse response) {
    ObjectRef<GInputStream> stream;
    if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&response.body)) {
        stream = memory_stream(std::move(*bytes));
    } else {
        auto opened = slice_stream(std::get<FileSlice>(response.body));
        if (!opened) {
            response = error_response(opened.error(), opened.error() == 404 ? "Not Found" : "Forbidden");
            stream = memory_stream(std::get<std::vector<std::uint8_t>>(response.body));
        } else {
            stream = std::move(*opened);
        }
    }
    const auto length = static_cast<gint64>(response.body_length());
    auto answer = ObjectRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), response.reason.c_str());
    webkit_uri_scheme_response_set_content_type(answer.get(), response.content_type.c_str());
    Owned<SoupMessageHeaders, soup_message_headers_unref> headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
    for (const auto& [name, value] : response.headers)
        soup_message_headers_append(headers.get(), name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers.release());  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    // Every request is finished, also when serving it faulted.
    try {
        const auto& server = *static_cast<SchemeServer*>(data);
        SchemeRequest info;
        info.url = webkit_uri_scheme_request_get_uri(request);
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        info.method = method ? method : "GET";
        SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
        info.range = header_value(headers, "Range");
        info.origin = header_value(headers, "Origin");
        finish_request(request, server(info));
        return;
    } catch (...) {
        report_fault("serving a page request");
    }
    try {
        finish_request(request, error_response(500, "Internal Server Error"));
    } catch (...) {
        // Not even the error response could be made: finish with an error of WebKit's own.
        ErrorBox error;
        g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_FAILED, "Internal Server Error");
        webkit_uri_scheme_request_finish_error(request, *error.out());
    }
}

void register_scheme(WebKitWebContext* context, const std::string& scheme, SchemeServer server) {
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, new SchemeServer(std::move(server)),
                                           [](gpointer p) { delete static_cast<SchemeServer*>(p); });
}

// ------------------------------------------------------------------ dialogs

ObjectRef<GtkFileFilter> make_filter(const FileFilter& filter) {
    auto made = ObjectRef<GtkFileFilter>::ref_sink(gtk_file_filter_new());
    gtk_file_filter_set_name(made.get(), filter.name.c_str());
    for (const auto& extension : filter.extensions) {
        // "*.[mM][pP]3": the system's patterns are case-sensitive, file names are not.
        std::string pattern = "*.";
        for (const char c : extension) {
            if (g_ascii_isalpha(c)) {
                pattern += '[';
                pattern += g_ascii_tolower(c);
                pattern += g_ascii_toupper(c);
                pattern += ']';
            } else {
                pattern += c;
            }
        }
        gtk_file_filter_add_pattern(made.get(), pattern.c_str());
    }
    return made;
}

}  // namespace

class GtkDesktop final : public DesktopServices {
public:
    void set_parent(GtkWindow* parent) { parent_ = parent; }

    void choose_files(FileDialogRequest request,
                      std::function<void(std::optional<std::vector<std::string>>)> done) override {
        const auto action = request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
        GtkFileChooserNative* dialog = make_dialog(request, action, "_Open");
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), request.multiple);
        show(dialog, [done = std::move(done)](GtkFileChooser* chooser, bool accepted) {
            if (!accepted) return done(std::nullopt);
            std::vector<std::string> paths;
            const TextList names(gtk_file_chooser_get_filenames(chooser));
            for (GSList* n = names.get(); n; n = n->next) paths.emplace_back(static_cast<char*>(n->data));
            done(std::move(paths));
        });
    }

    void choose_save_path(FileDialogRequest request, std::function<void(std::optional<std::string>)> done) override {
        GtkFileChooserNative* dialog = make_dialog(request, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
        show(dialog, [done = std::move(done)](GtkFileChooser* chooser, bool accepted) {
            if (!accepted) return done(std::nullopt);
            GText name(gtk_file_chooser_get_filename(chooser));
            if (!name.get()) return done(std::nullopt);
            done(name.str());
        });
    }

    void show_message(MessageRequest request, std::function<void(bool)> done) override {
        GtkMessageType type = GTK_MESSAGE_INFO;
        if (request.kind == MessageKind::warning) type = GTK_MESSAGE_WARNING;
        if (request.kind == MessageKind::error) type = GTK_MESSAGE_ERROR;
        if (request.buttons == MessageButtons::yes_no) type = GTK_MESSAGE_QUESTION;
        GtkWidget* dialog = gtk_message_dialog_new(parent_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                                   GTK_BUTTONS_NONE, "%s", request.message.c_str());
        if (request.title) gtk_window_set_title(GTK_WINDOW(dialog), request.title->c_str());
        switch (request.buttons) {
            case MessageButtons::ok:
                gtk_dialog_add_button(GTK_DIALOG(dialog), request.ok_label.value_or("_OK").c_str(), GTK_RESPONSE_ACCEPT);
                break;
            case MessageButtons::ok_cancel:
                gtk_dialog_add_button(GTK_DIALOG(dialog), request.cancel_label.value_or("_Cancel").c_str(),
                                      GTK_RESPONSE_REJECT);
                gtk_dialog_add_button(GTK_DIALOG(dialog), request.ok_label.value_or("_OK").c_str(), GTK_RESPONSE_ACCEPT);
                break;
            case MessageButtons::yes_no:
                gtk_dialog_add_button(GTK_DIALOG(dialog), request.cancel_label.value_or("_No").c_str(),
                                      GTK_RESPONSE_REJECT);
                gtk_dialog_add_button(GTK_DIALOG(dialog), request.ok_label.value_or("_Yes").c_str(),
                                      GTK_RESPONSE_ACCEPT);
                break;
        }
        auto* callback = new std::function<void(bool)>(std::move(done));
        g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                                  auto& answer = *static_cast<std::function<void(bool)>*>(data);
                                  try {
                                      answer(response == GTK_RESPONSE_ACCEPT);
                                  } catch (...) {
                                      report_fault("answering a message");
                                  }
                                  gtk_widget_destroy(GTK_WIDGET(d));
                              }),
                              callback,
                              [](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
                              G_CONNECT_DEFAULT);
        gtk_widget_show_all(dialog);
    }

    std::expected<void, std::string> launch_uri(const std::string& uri) override {
        ErrorBox error;
        if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out())) return std::unexpected(error.text());
        return {};
    }

    std::expected<void, std::string> reveal_path(const std::string& path) override {
        // Opens the folder that holds the item in the system's file manager.
        auto file = ObjectRef<GFile>::adopt(g_file_new_for_path(path.c_str()));
        auto parent = ObjectRef<GFile>::adopt(g_file_get_parent(file.get()));
        if (!parent) return std::unexpected("no folder holds " + path);
        GText uri(g_file_get_uri(parent.get()));
        return launch_uri(uri.str());
    }

private:
    using Answer = std::function<void(GtkFileChooser*, bool)>;

    GtkFileChooserNative* make_dialog(const FileDialogRequest& request, GtkFileChooserAction action,
                                      const char* accept) {
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(request.title ? request.title->c_str() : nullptr,
                                                                   parent_, action, accept, "_Cancel");
        for (const auto& filter : request.filters)
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), make_filter(filter).get());
        if (request.default_path) {
            if (g_file_test(request.default_path->c_str(), G_FILE_TEST_IS_DIR))
                gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), request.default_path->c_str());
            else
                gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), request.default_path->c_str());
        }
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        return dialog;
    }

    // The dialog owns its answer; both go when the user has answered.
    static void show(GtkFileChooserNative* dialog, Answer answer) {
        auto* callback = new Answer(std::move(answer));
        g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                                  try {
                                      (*static_cast<Answer*>(data))(GTK_FILE_CHOOSER(d), response == GTK_RESPONSE_ACCEPT);
                                  } catch (...) {
                                      report_fault("answering a file dialog");
                                  }
                                  g_object_unref(d);
                              }),
                              callback, [](gpointer data, GClosure*) { delete static_cast<Answer*>(data); },
                              G_CONNECT_DEFAULT);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }

    GtkWindow* parent_ = nullptr;
};

// ------------------------------------------------------------------ window

// Every handler the platform connects carries the address of its Window, and
// the platform disconnects them all by that address before the Window goes.
struct GtkWebPlatform::Window {
    GtkWebPlatform* platform = nullptr;
    GtkWidget* window = nullptr;  // GTK's own toplevel; null once destroyed
    WebKitWebView* view = nullptr;  // the window's child; null once destroyed
    // Held so that its handler can be disconnected after the view has gone.
    ObjectRef<WebKitUserContentManager> content;
    PageSetup page;
    std::shared_ptr<GtkPageSink> sink;
    bool drop_pending = false;

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data);
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
    static void on_destroyed(GtkWidget*, gpointer data);
    static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data);
    static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                      GtkSelectionData* data, guint, guint time, gpointer user);
};

GtkWebPlatform::GtkWebPlatform() : desktop_(std::make_unique<GtkDesktop>()), settle_function_(SETTLE_FUNCTION_NAME) {}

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

bool offers_uri_list(GdkDragContext* context) {
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
    return false;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (!offers_uri_list(context)) return FALSE;
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
    if (offers_uri_list(context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}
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

void GtkWebPlatform::Window::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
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

gboolean GtkWebPlatform::Window::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                              gpointer data) {
    if (!offers_uri_list(context)) return FALSE;
    static_cast<Window*>(data)->drop_pending = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void GtkWebPlatform::Window::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                                   GtkSelectionData* data, guint, guint time, gpointer user) {
    auto& window = *static_cast<Window*>(user);
    if (!window.drop_pending) return;
    window.drop_pending = false;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> uris;
    try {
        const StringVector list(gtk_selection_data_get_uris(data));
        for (gchar** u = list.get(); u && *u; ++u) uris.emplace_back(*u);
    } catch (...) {
        report_fault("reading a drop");
        uris.clear();
    }
    gtk_drag_finish(context, !uris.empty(), FALSE, time);
    try {
        window.platform->deliver_drop(window, uris, x, y);
    } catch (...) {
        report_fault("a file drop");
    }
}

void GtkWebPlatform::deliver_drop(Window& window, const std::vector<std::string>& uris, double x, double y) {
    std::vector<std::string> paths;
    for (const auto& uri : uris) {
        GText path(g_filename_from_uri(uri.c_str(), nullptr, nullptr));
        if (path.get()) paths.push_back(path.str());
    }
    if (!paths.empty() && window.page.on_file_drop) window.page.on_file_drop(std::move(paths), x, y);
}

void GtkWebPlatform::connect_file_drops(Window& window) {
    // File drags are the shell's: they become the page's file-drop event and
    // never reach the web view, which would try to navigate to the file.
    g_signal_connect(window.view, "drag-motion", G_CALLBACK(on_drag_motion), &window);
    g_signal_connect(window.view, "drag-leave", G_CALLBACK(on_drag_leave), &window);
    g_signal_connect(window.view, "drag-drop", G_CALLBACK(Window::on_drag_drop), &window);
    g_signal_connect(window.view, "drag-data-received", G_CALLBACK(Window::on_drag_data_received), &window);
}

std::expected<void, std::string> GtkWebPlatform::open_window(const WindowSpec& spec, const std::optional<WindowIcon>& icon,
                                                             PageSetup page) {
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
    auto context = ObjectRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(data_manager.get()));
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

    // The view is floating until the window takes it: sunk here, handed over
    // by gtk_container_add, and this reference dropped when we return.
    auto view = ObjectRef<WebKitWebView>::ref_sink(WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager", w.content.get(), nullptr)));
    w.view = view.get();
    w.sink = std::make_shared<GtkPageSink>(w.view, settle_function_);
    WebKitSettings* settings = webkit_web_view_get_settings(w.view);
    webkit_settings_set_enable_javascript(settings, !spec.javascript_disabled);
    webkit_settings_set_enable_developer_extras(settings, spec.devtools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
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
        auto pixbuf = ObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                                            icon->width, icon->height, icon->width * 4));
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

void GtkWebPlatform::drop_uris(std::size_t index, const std::vector<std::string>& uris, double x, double y) {
    if (index < windows_.size()) deliver_drop(*windows_[index], uris, x, y);
}

}  // namespace tarnelle::shell::gtk

namespace tarnelle::shell {

std::unique_ptr<WebPlatform> make_system_platform() { return std::make_unique<gtk::GtkWebPlatform>(); }

}  // namespace tarnelle::shell
