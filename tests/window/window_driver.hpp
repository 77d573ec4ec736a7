// Drives a real GTK window and its web view from a test, on the main thread:
// runs the main loop until a condition holds (or a deadline passes, which
// fails the test instead of hanging it) and evaluates script in the page.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

namespace tarnelle::window_test {

using Json = nlohmann::json;

// Iterates the main loop until done() holds; false when the deadline passed first.
inline bool run_until(const std::function<bool()>& done, std::chrono::seconds deadline = std::chrono::seconds(30)) {
    bool expired = false;
    const guint timer = g_timeout_add_seconds(
        static_cast<guint>(deadline.count()),
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
    if (!expired) g_source_remove(timer);
    return !expired || done();
}

// The last mapped top-level window of the given type, or null.
inline GtkWidget* mapped_toplevel(GType type) {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next)
        if (G_TYPE_CHECK_INSTANCE_TYPE(w->data, type) && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
            found = GTK_WIDGET(w->data);
    g_list_free(all);
    return found;
}

// Runs a program (found on the PATH) while the main loop goes on and gives its
// exit status, or -1 when it could not be started or did not end in time. A
// tool that talks to the window (xdotool) needs the loop running: the web
// view handles the window system's events on it.
inline int run_tool(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    GPid pid = 0;
    if (!g_spawn_async(nullptr, args.data(), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                       &pid, nullptr))
        return -1;
    struct Exit {
        bool done = false;
        int status = 0;
    };
    auto exit = std::make_shared<Exit>();
    // The watch keeps its own reference: a tool that outlives the deadline
    // still finds its record when it ends.
    g_child_watch_add_full(
        G_PRIORITY_DEFAULT, pid,
        [](GPid child, gint status, gpointer data) {
            auto& e = **static_cast<std::shared_ptr<Exit>*>(data);
            e.status = status;
            e.done = true;
            g_spawn_close_pid(child);
        },
        new std::shared_ptr<Exit>(exit), [](gpointer data) { delete static_cast<std::shared_ptr<Exit>*>(data); });
    run_until([&] { return exit->done; });
    return exit->done ? exit->status : -1;
}

struct ScriptResult {
    bool finished = false;
    std::optional<Json> value;  // empty when the script threw
    std::string error;
};

// Runs the body as an async function in the page (it may await) and gives its
// return value as JSON; the arguments come in as variables of the body.
inline ScriptResult call_in_page(WebKitWebView* view, const std::string& body, const Json& arguments = Json::object(),
                                 std::chrono::seconds deadline = std::chrono::seconds(30)) {
    // Owned by the callback: after a missed deadline it may still come.
    auto* pending = new ScriptResult;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    const std::string args_json = arguments.dump();
    g_variant_builder_add(&args, "{sv}", "argsJson", g_variant_new_string(args_json.c_str()));
    const std::string wrapped = "const args = JSON.parse(argsJson); const value = await (async () => {" + body +
                                "})(); return JSON.stringify(value === undefined ? null : value);";
    webkit_web_view_call_async_javascript_function(
        view, wrapped.c_str(), -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
            auto& r = *static_cast<ScriptResult*>(data);
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), async, &error);
            if (value) {
                if (jsc_value_is_string(value)) {
                    char* text = jsc_value_to_string(value);
                    r.value = Json::parse(text, nullptr, false);
                    g_free(text);
                }
                g_object_unref(value);
            } else if (error) {
                r.error = error->message;
                g_error_free(error);
            }
            r.finished = true;
        },
        pending);
    run_until([&] { return pending->finished; }, deadline);
    ScriptResult result = *pending;
    if (pending->finished) delete pending;
    return result;
}

// The X window id of a realized widget's window, as xdotool takes it.
inline std::string xid_of(GtkWidget* widget) {
    return std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(widget)));
}

// A real click at the centre of the page's element, through the window
// system; false when there is no such element or the click was not sent.
inline bool click_in_page(WebKitWebView* view, const std::string& selector) {
    const ScriptResult rect = call_in_page(view,
                                           "const e = document.querySelector(args.s); if (!e) return null;"
                                           " const r = e.getBoundingClientRect();"
                                           " return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];",
                                           {{"s", selector}});
    if (!rect.value || !rect.value->is_array()) return false;
    return run_tool({"xdotool", "mousemove", "--window", xid_of(gtk_widget_get_toplevel(GTK_WIDGET(view))),
                     std::to_string((*rect.value)[0].get<int>()), std::to_string((*rect.value)[1].get<int>()), "click",
                     "1"}) == 0;
}

// The streams open at the sound server that PULSE_SERVER names, or -1 when it cannot be asked.
inline int sound_streams() {
    gchar* out = nullptr;
    gint status = 0;
    std::string argv[] = {"pactl", "list", "short", "sink-inputs"};
    char* args[] = {argv[0].data(), argv[1].data(), argv[2].data(), argv[3].data(), nullptr};
    if (!g_spawn_sync(nullptr, args, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr, &status, nullptr))
        return -1;
    const std::string text = out ? out : "";
    g_free(out);
    if (!g_spawn_check_wait_status(status, nullptr)) return -1;
    int lines = 0;
    for (const char c : text) lines += c == '\n';
    return lines;
}

}  // namespace tarnelle::window_test
