// The platform at its edges with GTK and WebKit: what it connected must not
// outlive it, a fault in what it calls must not cross into the toolkit, and
// its dialogs go cleanly whichever way the user leaves them.
// Run under the sanitizers too, where a handler left behind reads freed
// memory and fails the run.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "plugin.hpp"
#include "webkitgtk/gtk_platform.hpp"
#include "window_driver.hpp"

namespace tarnelle::window_test {
namespace {

using namespace tarnelle::shell;

constexpr char PAGE[] = "<!doctype html><html><body>drop here</body></html>";

// Counts the emissions of one widget signal, whoever handles it.
class SignalCount {
public:
    explicit SignalCount(const char* signal)
        : id_(g_signal_lookup(signal, GTK_TYPE_WIDGET)),
          hook_(g_signal_add_emission_hook(
              id_, 0,
              [](GSignalInvocationHint*, guint, const GValue*, gpointer data) -> gboolean {
                  ++*static_cast<int*>(data);
                  return TRUE;
              },
              &count_, nullptr)) {}
    SignalCount(const SignalCount&) = delete;
    SignalCount& operator=(const SignalCount&) = delete;
    ~SignalCount() { g_signal_remove_emission_hook(id_, hook_); }
    [[nodiscard]] int count() const { return count_; }

private:
    int count_ = 0;
    guint id_;
    gulong hook_;
};

// The three XDND messages a file manager sends for a drop of text/uri-list at
// (x, y) on the screen, from the given source window.
void send_xdnd_drop(GtkWidget* target, GtkWidget* source, int x, int y) {
    GdkDisplay* display = gtk_widget_get_display(target);
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    const auto atom = [&](const char* name) { return gdk_x11_get_xatom_by_name_for_display(display, name); };
    const Window to = gdk_x11_window_get_xid(gtk_widget_get_window(target));
    const Window from = gdk_x11_window_get_xid(gtk_widget_get_window(source));
    const auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.display = xdisplay;
        event.xclient.window = to;
        event.xclient.message_type = atom(type);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(from);
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[3] = l3;
        event.xclient.data.l[4] = l4;
        XSendEvent(xdisplay, to, False, NoEventMask, &event);
    };
    constexpr long version = 5;
    send("XdndEnter", version << 24, static_cast<long>(atom("text/uri-list")), 0, 0);
    send("XdndPosition", 0, (static_cast<long>(x) << 16) | y, CurrentTime, static_cast<long>(atom("XdndActionCopy")));
    send("XdndDrop", 0, CurrentTime, 0, 0);
    XFlush(xdisplay);
}

struct Counts {
    int drops = 0;
    int messages = 0;
};

// A platform with one window on a page of its own, loaded; "/fault" throws
// something that is no std::exception.
std::unique_ptr<gtk::GtkWebPlatform> open_platform(Counts& counts) {
    auto platform = std::make_unique<gtk::GtkWebPlatform>();
    if (!platform->initialise()) return nullptr;
    PageSetup page;
    page.profile_name = "com.velmor.tarnelle.lifetime-test";
    page.app_scheme = "lifetime";
    page.asset_scheme = "lifetime-files";
    page.start_url = "lifetime://localhost/index.html";
    page.allowed_prefix = "lifetime://localhost/";
    page.serve_app = [](const SchemeRequest& request) {
        if (request.url.ends_with("/fault")) throw 42;
        SchemeResponse response;
        response.content_type = "text/html";
        response.body = std::vector<std::uint8_t>(PAGE, PAGE + sizeof PAGE - 1);
        return response;
    };
    page.serve_asset = [](const SchemeRequest&) { return error_response(404, "Not Found"); };
    page.message_handler = "lifetime";
    page.on_message = [&counts](std::string, std::string, std::shared_ptr<PageSink>) { ++counts.messages; };
    page.on_file_drop = [&counts](std::vector<std::string>, double, double) { ++counts.drops; };
    page.on_new_document = [](const std::shared_ptr<PageSink>&) {};
    WindowSpec spec;
    spec.incognito = true;
    spec.width = 400;
    spec.height = 300;
    if (!platform->open_window(spec, std::nullopt, std::move(page))) return nullptr;
    GtkWidget* window = GTK_WIDGET(platform->gtk_window());
    if (!run_until([&] {
            WebKitWebView* view = platform->web_view();
            return gtk_widget_get_mapped(window) && !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view);
        }))
        return nullptr;
    return platform;
}

// Runs what the main loop has ready, at most the given number of times.
void drain_main_loop(int most) {
    for (int i = 0; i < most && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

TEST(GtkPlatform, NothingConnectedOutlivesThePlatform) {
    Counts counts;
    auto platform = open_platform(counts);
    ASSERT_TRUE(platform);
    GtkWidget* window = GTK_WIDGET(platform->gtk_window());

    // The drop reaches the view, which asks for the dropped URIs; they come
    // back from the X server later, through the main loop.
    GtkWidget* source = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_widget_realize(source);
    const SignalCount dropped("drag-drop");
    const SignalCount received("drag-data-received");
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
    send_xdnd_drop(window, source, x + 200, y + 150);
    ASSERT_TRUE(run_until([&] { return dropped.count() > 0; }));
    ASSERT_EQ(received.count(), 0) << "the drop must still be waiting for its data";

    platform.reset();
    EXPECT_TRUE(run_until([&] { return received.count() > 0; }))
        << "the dropped data reaches the view the platform made";
    // Whatever else the toolkit and the web process still have to say.
    drain_main_loop(50);
    EXPECT_EQ(counts.drops, 0);
    EXPECT_EQ(counts.messages, 0);
    gtk_widget_destroy(source);
}

// Counts the toolkit's warnings and critical warnings while it lives, and
// still prints them.
class ToolkitWarnings {
public:
    ToolkitWarnings() {
        for (const char* domain : DOMAINS)
            ids_.push_back(g_log_set_handler(
                domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
                [](const char* d, GLogLevelFlags level, const char* message, gpointer count) {
                    ++*static_cast<int*>(count);
                    g_log_default_handler(d, level, message, nullptr);
                },
                &count_));
    }
    ToolkitWarnings(const ToolkitWarnings&) = delete;
    ToolkitWarnings& operator=(const ToolkitWarnings&) = delete;
    ~ToolkitWarnings() {
        for (std::size_t i = 0; i < ids_.size(); ++i) g_log_remove_handler(DOMAINS[i], ids_[i]);
    }
    [[nodiscard]] int count() const { return count_; }

private:
    static constexpr const char* DOMAINS[] = {"GLib", "GLib-GObject", "Gtk", "Gdk"};
    int count_ = 0;
    std::vector<guint> ids_;
};

// Told when its dialog is finalized, and whether a main-loop callback that
// was handed the dialog was still waiting then, bound to run on freed memory.
struct FinalizeProbe {
    GObject* dialog = nullptr;
    bool finalized = false;
    bool callback_pending = false;

    void attach(GtkWidget* widget) {
        dialog = G_OBJECT(widget);
        g_object_set_data_full(dialog, "finalize-probe", this, [](gpointer data) {
            auto& probe = *static_cast<FinalizeProbe*>(data);
            probe.finalized = true;
            probe.callback_pending = g_main_context_find_source_by_user_data(nullptr, probe.dialog) != nullptr;
        });
    }
};

TEST(GtkPlatform, ADialogLeftWithoutItsButtonsAnswersOnceAndGoesCleanly) {
    struct Answers {
        int count = 0;
        bool value = false;  // a path came back, or the message was accepted
    };
    struct Dialog {
        const char* name;
        GType (*type)();
        void (*open)(DesktopServices&, Answers&);
    };
    const Dialog dialogs[] = {
        {"file dialog", gtk_file_chooser_dialog_get_type,
         [](DesktopServices& desktop, Answers& answers) {
             desktop.choose_files({}, [&answers](std::optional<std::vector<std::string>> paths) {
                 ++answers.count;
                 answers.value = paths.has_value();
             });
         }},
        {"message dialog", gtk_message_dialog_get_type,
         [](DesktopServices& desktop, Answers& answers) {
             MessageRequest request;
             request.message = "Go on?";
             request.buttons = MessageButtons::ok_cancel;
             desktop.show_message(std::move(request), [&answers](bool accepted) {
                 ++answers.count;
                 answers.value = accepted;
             });
         }},
    };
    struct Dismissal {
        const char* name;
        void (*dismiss)(GtkWindow*);
    };
    const Dismissal dismissals[] = {
        {"Escape (the dialog's close signal)", [](GtkWindow* w) { g_signal_emit_by_name(w, "close"); }},
        {"the title bar's close button (a delete request)", gtk_window_close},
    };

    Counts counts;
    auto platform = open_platform(counts);
    ASSERT_TRUE(platform);
    GtkWindow* window = platform->gtk_window();
    for (const auto& dialog_kind : dialogs) {
        for (const auto& way : dismissals) {
            SCOPED_TRACE(std::string(dialog_kind.name) + ", left by " + way.name);
            const ToolkitWarnings warnings;
            Answers answers;
            dialog_kind.open(platform->desktop(), answers);
            GtkWidget* dialog = nullptr;
            ASSERT_TRUE(run_until([&] { return (dialog = mapped_toplevel(dialog_kind.type())) != nullptr; }));
            FinalizeProbe probe;
            probe.attach(dialog);

            // The main window's close request waits while the modal dialog is up.
            gtk_window_close(window);
            drain_main_loop(200);
            EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(window)));
            EXPECT_EQ(answers.count, 0);

            way.dismiss(GTK_WINDOW(dialog));
            ASSERT_TRUE(run_until([&] { return probe.finalized; })) << "the dialog was never released";
            drain_main_loop(200);
            EXPECT_FALSE(probe.callback_pending) << "a callback still waited to touch the finalized dialog";
            EXPECT_EQ(answers.count, 1);
            EXPECT_FALSE(answers.value);
            EXPECT_EQ(warnings.count(), 0);
        }
    }
}

TEST(GtkPlatform, ARequestWhoseServingThrowsIsStillAnswered) {
    Counts counts;
    auto platform = open_platform(counts);
    ASSERT_TRUE(platform);
    const auto result = call_in_page(platform->web_view(), R"(
        const answers = [];
        for (const path of ['/fault', '/index.html']) answers.push((await fetch(path)).status);
        return answers;)");
    ASSERT_TRUE(result.finished);
    ASSERT_TRUE(result.value) << result.error;
    EXPECT_EQ(*result.value, Json::array({500, 200})) << "the fault answers 500 and the next request is served";
}

}  // namespace
}  // namespace tarnelle::window_test
