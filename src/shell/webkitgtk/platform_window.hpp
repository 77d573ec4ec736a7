// One window of the GTK platform, shared by the platform's sources.
#pragma once

#include <memory>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "glib_handles.hpp"
#include "webkitgtk/gtk_platform.hpp"
#include "webkitgtk/page_sink.hpp"

namespace tarnelle::shell::gtk {

// Every handler the platform connects carries the address of its Window, and
// the platform disconnects them all by that address before the Window goes.
struct GtkWebPlatform::Window {
    GtkWebPlatform* platform = nullptr;
    GtkWidget* window = nullptr;    // GTK's own toplevel; null once destroyed
    WebKitWebView* view = nullptr;  // the window's child; null once destroyed
    // Held so that its handler can be disconnected after the view has gone.
    glib::ObjectRef<WebKitUserContentManager> content;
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

}  // namespace tarnelle::shell::gtk
