// Kept apart from the rest: Xlib's headers define macros (Status, None, ...) that clash with ours.
#include "platform/x11_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

#include "core/text.hpp"
#include "platform/x11_conn.hpp"

namespace mondrel::platform {

namespace {

// The longest title read, in 32-bit units of the property request (64 KiB).
constexpr long kTitleUnits = 16384;
// The most windows a client list is read for.
constexpr long kMaxWindows = 65536;

// The connection of this call, closed at the end of the scope.
struct Conn {
    Display* d = x11::open();
    ~Conn() {
        if (d) x11::close(d);
    }
};

// A property of `w` as raw bytes (8-bit formats) or longs (32-bit); false when absent.
struct Prop {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned char* data = nullptr;
    ~Prop() {
        if (data) XFree(data);
    }
};

bool read_prop(Display* d, Window w, Atom name, Atom want, long units, Prop& p) {
    unsigned long after = 0;
    if (XGetWindowProperty(d, w, name, 0, units, False, want, &p.type, &p.format, &p.items, &after, &p.data) != Success)
        return false;
    return p.data != nullptr && p.type != None;
}

std::string latin1_to_utf8(const unsigned char* s, size_t n) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) text::append_utf8(out, static_cast<char32_t>(s[i]));
    return out;
}

std::string title_of(Display* d, Window w, Atom net_wm_name, Atom utf8) {
    if (net_wm_name != None && utf8 != None) {
        Prop p;
        if (read_prop(d, w, net_wm_name, utf8, kTitleUnits, p) && p.format == 8 && p.items > 0)
            return text::to_utf8_lossy(std::string_view(reinterpret_cast<const char*>(p.data), p.items));
    }
    Prop p;
    if (!read_prop(d, w, XA_WM_NAME, AnyPropertyType, kTitleUnits, p) || p.format != 8 || p.items == 0) return {};
    if (p.type == XA_STRING) return latin1_to_utf8(p.data, p.items);
    if (p.type == utf8)
        return text::to_utf8_lossy(std::string_view(reinterpret_cast<const char*>(p.data), p.items));
    // Compound text and the like: Xlib converts.
    XTextProperty tp{p.data, p.type, p.format, p.items};
    char** list = nullptr;
    int count = 0;
    std::string out;
    if (Xutf8TextPropertyToTextList(d, &tp, &list, &count) >= Success && list) {
        if (count > 0 && list[0]) out = text::to_utf8_lossy(list[0]);
        XFreeStringList(list);
    }
    return out;
}

std::vector<Window> top_level(Display* d, Window root, bool managed) {
    std::vector<Window> out;
    Atom client_list = managed ? XInternAtom(d, "_NET_CLIENT_LIST", True) : None;
    if (client_list != None) {
        Prop p;
        if (read_prop(d, root, client_list, XA_WINDOW, kMaxWindows, p) && p.format == 32) {
            const auto* ids = reinterpret_cast<const unsigned long*>(p.data);
            out.assign(ids, ids + p.items);
            return out;
        }
    }
    Window r = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, root, &r, &parent, &children, &n) && children) out.assign(children, children + n);
    if (children) XFree(children);
    return out;
}

// The windows as x11_top_windows lists them; `managed` false walks the root's children even where
// a window manager keeps a client list.
std::vector<X11Window> list_windows(bool managed) {
    std::vector<X11Window> out;
    const char* disp = std::getenv("DISPLAY");
    if (!disp || !*disp) return out;
    Conn c;
    if (!c.d) return out;
    Display* d = c.d;
    x11::trap_begin(d);
    const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", True);
    const Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", True);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", True);
    for (Window w : top_level(d, DefaultRootWindow(d), managed)) {
        XWindowAttributes attrs;
        // A window gone since the list was read is left out.
        if (!XGetWindowAttributes(d, w, &attrs)) continue;
        X11Window win;
        win.visible = attrs.map_state == IsViewable;
        if (pid_atom != None) {
            Prop p;
            if (read_prop(d, w, pid_atom, XA_CARDINAL, 1, p) && p.format == 32 && p.items == 1)
                win.pid = static_cast<uint32_t>(*reinterpret_cast<const unsigned long*>(p.data));
        }
        win.title = title_of(d, w, net_wm_name, utf8);
        out.push_back(std::move(win));
        if (x11::lost(d)) break;
    }
    (void)x11::trap_end(d);
    return out;
}

}  // namespace

// The root's children, not the client list: a window manager hands a withdrawn window (a program
// closed to the tray) back to the root and drops it from its list, and such a program still has
// its window.
uint64_t x11_count_windows_of(uint32_t pid) {
    uint64_t count = 0;
    for (const X11Window& w : list_windows(false))
        if (w.pid == pid) ++count;
    return count;
}

std::vector<X11Window> x11_top_windows() { return list_windows(true); }

}  // namespace mondrel::platform
