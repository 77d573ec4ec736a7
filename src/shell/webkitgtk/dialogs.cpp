#include "webkitgtk/dialogs.hpp"

#include <utility>

#include <gio/gio.h>

#include "glib_handles.hpp"
#include "webkitgtk/report_fault.hpp"

namespace tarnelle::shell::gtk {

using glib::ErrorBox;
using glib::GText;
using glib::ObjectRef;
using glib::TextList;

namespace {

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

class SystemDesktop final : public GtkDesktop {
public:
    void set_parent(GtkWindow* parent) override { parent_ = parent; }

    void choose_files(FileDialogRequest request,
                      std::function<void(std::optional<std::vector<std::string>>)> done) override {
        const auto action = request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
        GtkWidget* dialog = make_dialog(request, action, "_Open");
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
        GtkWidget* dialog = make_dialog(request, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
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
        GtkWidget* dialog = gtk_message_dialog_new(
            parent_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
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
            gtk_dialog_add_button(GTK_DIALOG(dialog), request.ok_label.value_or("_Yes").c_str(), GTK_RESPONSE_ACCEPT);
            break;
        }
        auto* callback = new std::function<void(bool)>(std::move(done));
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                auto& answer = *static_cast<std::function<void(bool)>*>(data);
                try {
                    answer(response == GTK_RESPONSE_ACCEPT);
                } catch (...) {
                    report_fault("answering a message");
                }
                gtk_widget_destroy(GTK_WIDGET(d));
            }),
            callback, [](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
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

    static gboolean realize_focus(GtkWidget* window, GdkEventKey*, gpointer) {
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
        if (focus && !gtk_widget_get_realized(focus)) gtk_widget_realize(focus);
        return FALSE;
    }

    // The toolkit's own dialog, set up as GtkFileChooserNative sets up its
    // fallback (which is what it shows outside a sandbox), so that its key
    // events can be reached.
    GtkWidget* make_dialog(const FileDialogRequest& request, GtkFileChooserAction action, const char* accept) {
        GtkWidget* dialog =
            gtk_file_chooser_dialog_new(request.title ? request.title->c_str() : nullptr, parent_, action, "_Cancel",
                                        GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        for (const auto& filter : request.filters)
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), make_filter(filter).get());
        if (request.default_path) {
            if (g_file_test(request.default_path->c_str(), G_FILE_TEST_IS_DIR))
                gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), request.default_path->c_str());
            else
                gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), request.default_path->c_str());
        }
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        return dialog;
    }

    // The dialog owns its answer, which is given once, at the first response;
    // both go when the user has answered. The answer may come from a key
    // (Return in the location entry) whose events are still being delivered
    // to the dialog: hide it at once and destroy it once they have been, from
    // an idle callback. That callback holds a reference of its own: on a
    // delete event (Escape, the title bar's close button) GtkDialog emits the
    // response and then the toolkit destroys the window itself, so the
    // reference is all that keeps the dialog alive until the callback runs,
    // and destroying it a second time is harmless. Hiding on delete instead
    // would leave a dialog that something else destroys (its parent going)
    // to the same fault.
    static void show(GtkWidget* dialog, Answer answer) {
        auto* callback = new Answer(std::move(answer));
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                Answer once = std::exchange(*static_cast<Answer*>(data), nullptr);
                if (!once) return;
                try {
                    once(GTK_FILE_CHOOSER(d), response == GTK_RESPONSE_ACCEPT);
                } catch (...) {
                    report_fault("answering a file dialog");
                }
                gtk_widget_hide(GTK_WIDGET(d));
                g_idle_add_full(
                    G_PRIORITY_DEFAULT_IDLE, [](gpointer) { return G_SOURCE_REMOVE; }, g_object_ref(d),
                    [](gpointer w) {
                        gtk_widget_destroy(GTK_WIDGET(w));
                        g_object_unref(w);
                    });
            }),
            callback, [](gpointer data, GClosure*) { delete static_cast<Answer*>(data); }, G_CONNECT_DEFAULT);
        // Ctrl+L focuses the location entry some frames before the toolkit
        // realizes it; a key that comes in between (the release of Ctrl+L,
        // the first typed character) would reach the unrealized entry, which
        // GTK refuses with a critical warning, losing the key. Realize the
        // entry first, so that it takes the key as it takes the next ones.
        for (const char* signal : {"key-press-event", "key-release-event"})
            g_signal_connect(dialog, signal, G_CALLBACK(realize_focus), nullptr);
        gtk_widget_show(dialog);
    }

    GtkWindow* parent_ = nullptr;
};

}  // namespace

std::unique_ptr<GtkDesktop> make_gtk_desktop() { return std::make_unique<SystemDesktop>(); }

}  // namespace tarnelle::shell::gtk
