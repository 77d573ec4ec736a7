// Looks at another program's top-level window from outside, the way the
// window system sees it:
//   xwindow_probe wait-painted <title> <seconds>   the window's id, once it shows a painted page
//   xwindow_probe info <id>                        title, inner size and icon size
//   xwindow_probe close <id>                       asks the window to close, as its close button does
//   xwindow_probe wait-transient <id> <seconds>    the id of a shown window that belongs to <id> (a dialog)
//   xwindow_probe wait-gone <id> <seconds>         returns once the window is no longer shown
//   xwindow_probe wait-pixels <id> <#rrggbb> <#rrggbb> <count> <seconds>
//                                                  returns once at least <count> of the window's pixels
//                                                  lie in that colour box (channel by channel, inclusive)
// Waiting is driven by the window system's events (creation, mapping, damage),
// with a deadline; exit status 1 when the deadline passes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <sys/select.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>

namespace {

std::optional<std::string> utf8_title(Display* display, Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) !=
            Success ||
        !data)
        return std::nullopt;
    std::string title(reinterpret_cast<char*>(data), count);
    XFree(data);
    return title;
}

Window find_window(Display* display, Window root, const std::string& title) {
    Window parent_return = 0, root_return = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(display, root, &root_return, &parent_return, &children, &count)) return 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        if (utf8_title(display, children[i]) == title) found = children[i];
    }
    if (children) XFree(children);
    return found;
}

// A painted page shows many colours; a window that has just been mapped shows one.
bool painted(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.width < 50 || attributes.height < 50)
        return false;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return false;
    std::set<unsigned long> colours;
    for (int y = 0; y < attributes.height; y += 7)
        for (int x = 0; x < attributes.width; x += 7) colours.insert(XGetPixel(image, x, y));
    XDestroyImage(image);
    return colours.size() >= 8;
}

// Waits for the next event of the display, at most until the deadline.
bool next_event(Display* display, XEvent& event, std::chrono::steady_clock::time_point deadline) {
    while (!XPending(display)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        const int fd = ConnectionNumber(display);
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(fd, &fds);
        timeval timeout{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
        select(fd + 1, &fds, nullptr, nullptr, &timeout);
    }
    XNextEvent(display, &event);
    return true;
}

// Looks again after every creation, mapping or damage event, until done()
// holds or the deadline passes. Windows handed to watch() report their damage.
class Watcher {
public:
    Watcher(Display* display, int seconds)
        : display_(display), deadline_(std::chrono::steady_clock::now() + std::chrono::seconds(seconds)) {
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        int damage_error = 0;
        has_damage_ = XDamageQueryExtension(display_, &damage_event_, &damage_error);
    }
    [[nodiscard]] bool usable() const { return has_damage_; }
    void watch(Window window) {
        if (!window || !watched_.insert(window).second) return;
        XDamageCreate(display_, window, XDamageReportNonEmpty);
        XSelectInput(display_, window, PropertyChangeMask | StructureNotifyMask);
    }
    template <class Done>
    bool until(Done done) {
        for (;;) {
            if (done()) return true;
            XEvent event;
            if (!next_event(display_, event, deadline_)) return false;
            if (event.type == damage_event_ + XDamageNotify)
                XDamageSubtract(display_, reinterpret_cast<XDamageNotifyEvent*>(&event)->damage, None, None);
        }
    }

private:
    Display* display_;
    std::chrono::steady_clock::time_point deadline_;
    int damage_event_ = 0;
    bool has_damage_ = false;
    std::set<Window> watched_;
};

int wait_painted(Display* display, const std::string& title, int seconds) {
    Watcher watcher(display, seconds);
    if (!watcher.usable()) return 2;
    Window window = 0;
    const bool shown = watcher.until([&] {
        if (!window) watcher.watch(window = find_window(display, DefaultRootWindow(display), title));
        return window && painted(display, window);
    });
    if (!shown) return 1;
    std::printf("%lu\n", window);
    return 0;
}

bool viewable(Display* display, Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// A shown top-level window that the toolkit marked as belonging to the owner.
Window find_transient(Display* display, Window owner) {
    Window parent_return = 0, root_return = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent_return, &children, &count)) return 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        Window for_window = 0;
        if (viewable(display, children[i]) && XGetTransientForHint(display, children[i], &for_window) &&
            for_window == owner)
            found = children[i];
    }
    if (children) XFree(children);
    return found;
}

int wait_transient(Display* display, Window owner, int seconds) {
    Watcher watcher(display, seconds);
    Window found = 0;
    if (!watcher.until([&] { return (found = find_transient(display, owner)) != 0; })) return 1;
    std::printf("%lu\n", found);
    return 0;
}

int wait_gone(Display* display, Window window, int seconds) {
    Watcher watcher(display, seconds);
    watcher.watch(window);
    return watcher.until([&] { return !viewable(display, window); }) ? 0 : 1;
}

struct Colour {
    unsigned r = 0, g = 0, b = 0;
};

std::optional<Colour> parse_colour(const std::string& text) {
    if (text.size() != 7 || text[0] != '#' || text.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
        return std::nullopt;
    const unsigned long v = std::strtoul(text.c_str() + 1, nullptr, 16);
    return Colour{static_cast<unsigned>(v >> 16 & 0xff), static_cast<unsigned>(v >> 8 & 0xff),
                  static_cast<unsigned>(v & 0xff)};
}

long pixels_between(Display* display, Window window, Colour low, Colour high) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return 0;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return 0;
    long count = 0;
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x) {
            // The display is 24-bit true colour (Xvfb's -screen ...x24): 8 bits a channel.
            const unsigned long p = XGetPixel(image, x, y);
            const unsigned r = (p & image->red_mask) >> 16, g = (p & image->green_mask) >> 8, b = p & image->blue_mask;
            if (r >= low.r && r <= high.r && g >= low.g && g <= high.g && b >= low.b && b <= high.b) ++count;
        }
    XDestroyImage(image);
    return count;
}

int wait_pixels(Display* display, Window window, Colour low, Colour high, long count, int seconds) {
    Watcher watcher(display, seconds);
    watcher.watch(window);
    long seen = 0;
    if (watcher.until([&] { return (seen = pixels_between(display, window, low, high)) >= count; })) return 0;
    std::fprintf(stderr, "%ld pixels in the colour box, wanted %ld\n", seen, count);
    return 1;
}

int info(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return 1;
    std::printf("title=%s\nsize=%dx%d\n", utf8_title(display, window).value_or("").c_str(), attributes.width,
                attributes.height);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
    if (XGetWindowProperty(display, window, icon, 0, 2, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data && count == 2) {
        const auto* values = reinterpret_cast<unsigned long*>(data);
        std::printf("icon=%lux%lu\n", values[0], values[1]);
    } else {
        std::printf("icon=none\n");
    }
    if (data) XFree(data);
    return 0;
}

int close_window(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    if (!XSendEvent(display, window, False, NoEventMask, &event)) return 1;
    XFlush(display);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s wait-painted <title> <seconds> | info <id> | close <id> | wait-transient <id> <seconds>"
                     " | wait-gone <id> <seconds> | wait-pixels <id> <#rrggbb> <#rrggbb> <count> <seconds>\n",
                     argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no display\n");
        return 2;
    }
    // Windows come and go while we look; a request about one that is gone just fails.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const std::string command = argv[1];
    int status = 2;
    if (command == "wait-painted" && argc >= 4)
        status = wait_painted(display, argv[2], std::atoi(argv[3]));
    else if (command == "info")
        status = info(display, std::strtoul(argv[2], nullptr, 0));
    else if (command == "close")
        status = close_window(display, std::strtoul(argv[2], nullptr, 0));
    else if (command == "wait-transient" && argc >= 4)
        status = wait_transient(display, std::strtoul(argv[2], nullptr, 0), std::atoi(argv[3]));
    else if (command == "wait-gone" && argc >= 4)
        status = wait_gone(display, std::strtoul(argv[2], nullptr, 0), std::atoi(argv[3]));
    else if (command == "wait-pixels" && argc >= 7) {
        const auto low = parse_colour(argv[3]), high = parse_colour(argv[4]);
        if (low && high)
            status = wait_pixels(display, std::strtoul(argv[2], nullptr, 0), *low, *high, std::atol(argv[5]),
                                 std::atoi(argv[6]));
    }
    XCloseDisplay(display);
    return status;
}
