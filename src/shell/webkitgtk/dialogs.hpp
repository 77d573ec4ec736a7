// The desktop services over GTK: file choosers and message boxes, modal to
// the program's first window, and the system's default handlers. Each dialog
// owns its answer, which is called once, when the user has answered.
// Main thread only.
#pragma once

#include <memory>

#include <gtk/gtk.h>

#include "plugin.hpp"

namespace tarnelle::shell::gtk {

class GtkDesktop : public DesktopServices {
public:
    // The window the dialogs are modal to.
    virtual void set_parent(GtkWindow* parent) = 0;
};

[[nodiscard]] std::unique_ptr<GtkDesktop> make_gtk_desktop();

}  // namespace tarnelle::shell::gtk
