/*
 * Hands callback values to one web view's page. The constructor builds the settle script once.
 * deliver() may run on any thread: it posts a Delivery to the default main context, and
 * deliver_now() runs there and finds the view through a weak reference. Each Delivery keeps the
 * sink alive through a shared pointer, and the destroy notify frees it once it has run.
 */
#include "webkitgtk/page_sink.hpp"

#include <utility>

#include "glib_handles.hpp"
#include "webkitgtk/report_fault.hpp"

namespace tarnelle::shell::gtk {

GtkPageSink::GtkPageSink(WebKitWebView* view, std::string settle_function)
    : settle_body_("const settle = window['" + std::move(settle_function) +
                   "']; if (typeof settle === 'function') settle(id, json);") {
    // The weak reference turns null once the view is finalized, and deliver_now checks for that
    // before it touches the view.
    g_weak_ref_init(&view_, view);
}

GtkPageSink::~GtkPageSink() { g_weak_ref_clear(&view_); }

void GtkPageSink::deliver(std::uint64_t callback_id, std::string json_text) {
    struct Delivery {
        std::shared_ptr<GtkPageSink> sink;
        std::uint64_t id;
        std::string json;
    };
    // shared_from_this needs the sink to be owned by a shared_ptr already. On the thread that owns
    // the main context, GLib runs the function at once; elsewhere it is queued.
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

void GtkPageSink::deliver_now(std::uint64_t id, const std::string& json) {
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&view_));
    if (!view) return;
    // g_weak_ref_get returned a strong reference, so adopting it keeps the view alive for this
    // call and releases it at return.
    auto owned = glib::ObjectRef<WebKitWebView>::adopt(view);
    // The value travels as an argument, never as script text.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "id", g_variant_new_double(static_cast<double>(id)));
    g_variant_builder_add(&args, "{sv}", "json", g_variant_new_string(json.c_str()));
    webkit_web_view_call_async_javascript_function(view, settle_body_.c_str(), -1, g_variant_builder_end(&args),
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace tarnelle::shell::gtk
