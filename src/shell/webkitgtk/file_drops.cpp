// File drags are the shell's: they become the page's file-drop event and never
// reach the web view, which would try to navigate to the file.
#include <string>
#include <vector>

#include "glib_handles.hpp"
#include "webkitgtk/platform_window.hpp"
#include "webkitgtk/report_fault.hpp"

namespace tarnelle::shell::gtk {

using glib::GText;
using glib::StringVector;

namespace {

// Scans the drag's offered targets for the URI-list type. Every handler here acts only when that
// type is offered, so other drags, such as text, go on to the web view.
bool offers_uri_list(GdkDragContext* context) {
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
    return false;
}

// Answers each motion with a copy action. Returning TRUE marks the motion as handled, so the
// view's own motion handling does not run for file drags.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (!offers_uri_list(context)) return FALSE;
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

// Stopping the emission keeps the leave of a file drag away from the view, which never saw that
// drag's motions.
void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
    if (offers_uri_list(context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

}  // namespace

gboolean GtkWebPlatform::Window::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                              gpointer data) {
    if (!offers_uri_list(context)) return FALSE;
    // Marks the next data-received on this window as the answer to this request. Data the view
    // asked for itself finds the flag false and goes on to the view.
    static_cast<Window*>(data)->drop_pending = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void GtkWebPlatform::Window::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                                   GtkSelectionData* data, guint, guint time, gpointer user) {
    auto& window = *static_cast<Window*>(user);
    if (!window.drop_pending) return;
    // The flag is cleared before anything can fail, so a later delivery is not taken for this
    // drop.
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
    // The drag ends as a success only if at least one URI was read. FALSE for delete keeps it a
    // copy.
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
    g_signal_connect(window.view, "drag-motion", G_CALLBACK(on_drag_motion), &window);
    g_signal_connect(window.view, "drag-leave", G_CALLBACK(on_drag_leave), &window);
    g_signal_connect(window.view, "drag-drop", G_CALLBACK(Window::on_drag_drop), &window);
    g_signal_connect(window.view, "drag-data-received", G_CALLBACK(Window::on_drag_data_received), &window);
}

// Takes the same path as a toolkit drop. An index past the last window is ignored.
void GtkWebPlatform::drop_uris(std::size_t index, const std::vector<std::string>& uris, double x, double y) {
    if (index < windows_.size()) deliver_drop(*windows_[index], uris, x, y);
}

}  // namespace tarnelle::shell::gtk
