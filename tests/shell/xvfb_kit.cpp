#include "shell/xvfb_kit.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>


namespace mondrel::desktoptest {

namespace {
int quiet(Display*, XErrorEvent*) { return 0; }

struct Conn {
    Display* d = XOpenDisplay(nullptr);
    Conn() {
        if (d) XSetErrorHandler(quiet);
    }
    ~Conn() {
        if (d) XCloseDisplay(d);
    }
};

std::string title_of(Display* d, Window w) {
    Atom type;
    int fmt;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(d, "UTF8_STRING", False), &type, &fmt, &n, &after, &data) == Success &&
        data && n) {
        out.assign(reinterpret_cast<char*>(data), n);
    }
    if (data) XFree(data);
    if (!out.empty()) return out;
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        out = name;
        XFree(name);
    }
    return out;
}
}  // namespace

std::vector<WinInfo> windows() {
    Conn c;
    std::vector<WinInfo> out;
    if (!c.d) return out;
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(c.d, DefaultRootWindow(c.d), &root, &parent, &kids, &n)) return out;
    for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(c.d, kids[i], &a)) continue;
        WinInfo w;
        w.id = kids[i];
        w.title = title_of(c.d, kids[i]);
        w.mapped = a.map_state == IsViewable;
        w.x = a.x, w.y = a.y, w.width = a.width, w.height = a.height;
        out.push_back(w);
    }
    if (kids) XFree(kids);
    return out;
}

struct MapWatch::Impl {
    Conn c;
    // Every top-level window's place and size as the server's notices told them, and whether it
    // is mapped: a notice is read late, but the geometry it carries is the one of its moment.
    std::map<Window, WinInfo> known;
};

MapWatch::MapWatch() : impl_(std::make_unique<Impl>()) {
    if (!impl_->c.d) return;
    XSelectInput(impl_->c.d, DefaultRootWindow(impl_->c.d), SubstructureNotifyMask);
    XSync(impl_->c.d, False);
}

MapWatch::~MapWatch() = default;

std::vector<WinInfo> MapWatch::take() {
    std::vector<WinInfo> out;
    Display* d = impl_->c.d;
    if (!d) return out;
    const Window root = DefaultRootWindow(d);
    auto& known = impl_->known;
    auto shown = [&](Window id) {
        WinInfo w = known[id];
        w.title = title_of(d, id);
        w.mapped = true;  // at the notice
        out.push_back(w);
    };
    XSync(d, False);
    while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == CreateNotify && e.xcreatewindow.parent == root) {
            const auto& c = e.xcreatewindow;
            WinInfo& w = known[c.window];
            w.id = c.window;
            w.x = c.x, w.y = c.y, w.width = c.width, w.height = c.height;
        } else if (e.type == ConfigureNotify && e.xconfigure.event == root) {
            const auto& c = e.xconfigure;
            WinInfo& w = known[c.window];
            w.id = c.window;
            w.x = c.x, w.y = c.y, w.width = c.width, w.height = c.height;
            if (w.mapped) shown(c.window);
        } else if (e.type == MapNotify && e.xmap.event == root) {
            auto it = known.find(e.xmap.window);
            if (it == known.end()) {
                // Made before the watch: its geometry as it is now.
                XWindowAttributes a;
                if (!XGetWindowAttributes(d, e.xmap.window, &a)) continue;
                WinInfo& w = known[e.xmap.window];
                w.id = e.xmap.window;
                w.x = a.x, w.y = a.y, w.width = a.width, w.height = a.height;
                it = known.find(e.xmap.window);
            }
            it->second.mapped = true;
            shown(e.xmap.window);
        } else if (e.type == UnmapNotify && e.xunmap.event == root) {
            known[e.xunmap.window].mapped = false;
        } else if (e.type == DestroyNotify && e.xdestroywindow.event == root) {
            known.erase(e.xdestroywindow.window);
        }
    }
    return out;
}

std::optional<WinInfo> window_titled(const std::string& title) {
    std::optional<WinInfo> found;
    for (auto& w : windows()) {
        if (w.title != title) continue;
        if (w.mapped) return w;
        if (!found) found = w;
    }
    return found;
}

std::vector<std::string> atom_list(unsigned long id, const std::string& property) {
    Conn c;
    std::vector<std::string> out;
    if (!c.d) return out;
    Atom type;
    int fmt;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(c.d, id, XInternAtom(c.d, property.c_str(), False), 0, 64, False, XA_ATOM, &type, &fmt, &n,
                           &after, &data) == Success &&
        data) {
        auto* atoms = reinterpret_cast<Atom*>(data);
        for (unsigned long i = 0; i < n; ++i) {
            char* nm = XGetAtomName(c.d, atoms[i]);
            if (nm) {
                out.emplace_back(nm);
                XFree(nm);
            }
        }
    }
    if (data) XFree(data);
    return out;
}

std::vector<unsigned long> net_wm_icon(unsigned long id) {
    Conn c;
    std::vector<unsigned long> out;
    if (!c.d) return out;
    Atom type;
    int fmt;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(c.d, id, XInternAtom(c.d, "_NET_WM_ICON", False), 0, 1L << 20, False, XA_CARDINAL, &type,
                           &fmt, &n, &after, &data) == Success &&
        data && fmt == 32) {
        auto* v = reinterpret_cast<unsigned long*>(data);
        out.assign(v, v + n);
    }
    if (data) XFree(data);
    return out;
}

std::vector<long> motif_hints(unsigned long id) {
    Conn c;
    std::vector<long> out;
    if (!c.d) return out;
    Atom hints = XInternAtom(c.d, "_MOTIF_WM_HINTS", False);
    Atom type;
    int fmt;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(c.d, id, hints, 0, 5, False, hints, &type, &fmt, &n, &after, &data) == Success && data) {
        auto* v = reinterpret_cast<long*>(data);
        out.assign(v, v + n);
    }
    if (data) XFree(data);
    return out;
}

bool request_close(unsigned long id) {
    Conn c;
    if (!c.d) return false;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = id;
    ev.xclient.message_type = XInternAtom(c.d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = long(XInternAtom(c.d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(c.d, id, False, NoEventMask, &ev);
    XSync(c.d, False);
    return true;
}

int input_rectangles(unsigned long id) {
    Conn c;
    if (!c.d) return -1;
    int count = 0, order = 0;
    XRectangle* r = XShapeGetRectangles(c.d, id, ShapeInput, &count, &order);
    if (r) XFree(r);
    return count;
}

std::optional<AlphaImage> window_alpha(unsigned long id) {
    Conn c;
    if (!c.d) return std::nullopt;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(c.d, id, &a) || a.depth != 32 || !a.visual || a.width <= 0 || a.height <= 0)
        return std::nullopt;
    const unsigned long colour = a.visual->red_mask | a.visual->green_mask | a.visual->blue_mask;
    const unsigned long alpha_mask = 0xffffffffUL & ~colour;
    if (alpha_mask != 0xff000000UL) return std::nullopt;
    XImage* img = XGetImage(c.d, id, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!img) return std::nullopt;
    AlphaImage out;
    out.width = a.width;
    out.height = a.height;
    out.alpha.reserve(size_t(a.width) * size_t(a.height));
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) out.alpha.push_back((unsigned char)((XGetPixel(img, x, y) & alpha_mask) >> 24));
    XDestroyImage(img);
    return out;
}

}  // namespace mondrel::desktoptest
