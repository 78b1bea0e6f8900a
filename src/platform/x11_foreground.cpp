// The foreground window on X11, and the /proc facts about its process.
#include <X11/Xatom.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/foreground.hpp"
#include "platform/x11_conn.hpp"

namespace mondrel::platform {

namespace {

// A 32-bit property of `w` (a window or cardinal); none when absent.
std::optional<unsigned long> long_property(Display* d, Window w, const char* name, Atom type) {
    Atom prop = XInternAtom(d, name, True);
    if (prop == 0) return std::nullopt;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> out;
    if (XGetWindowProperty(d, w, prop, 0, 1, False, type, &actual, &format, &count, &after, &data) == Success &&
        data && actual == type && format == 32 && count == 1) {
        out = *reinterpret_cast<unsigned long*>(data);
    }
    if (data) XFree(data);
    return out;
}

class X11WindowFocus final : public WindowFocus {
public:
    explicit X11WindowFocus(Display* d) : d_(d) {}
    ~X11WindowFocus() override { x11::close(d_); }

    ForegroundWindow foreground() override {
        ForegroundWindow out;
        if (x11::lost(d_)) return out;
        x11::trap_begin(d_);
        Window root = DefaultRootWindow(d_);
        Window w = 0;
        if (auto active = long_property(d_, root, "_NET_ACTIVE_WINDOW", XA_WINDOW); active && *active != 0) {
            w = *active;
        } else {
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(d_, &focus, &revert);
            if (focus != None && focus != PointerRoot && focus != root) w = top_level(focus, root);
        }
        if (w != 0) {
            out.window = w;
            if (auto pid = long_property(d_, w, "_NET_WM_PID", XA_CARDINAL)) out.pid = static_cast<uint32_t>(*pid);
        }
        if (x11::trap_end(d_) != 0 && out.window == 0) out.pid = 0;
        return out;
    }

    bool activate(uint64_t window) override {
        if (x11::lost(d_) || window == 0) return false;
        x11::trap_begin(d_);
        Window root = DefaultRootWindow(d_);
        if (long_property(d_, root, "_NET_ACTIVE_WINDOW", XA_WINDOW)) {
            XEvent ev{};
            ev.xclient.type = ClientMessage;
            ev.xclient.window = static_cast<Window>(window);
            ev.xclient.message_type = XInternAtom(d_, "_NET_ACTIVE_WINDOW", False);
            ev.xclient.format = 32;
            ev.xclient.data.l[0] = 2;  // a pager-like request, honoured without focus stealing rules
            ev.xclient.data.l[1] = CurrentTime;
            XSendEvent(d_, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        } else {
            XSetInputFocus(d_, static_cast<Window>(window), RevertToParent, CurrentTime);
        }
        return x11::trap_end(d_) == 0;
    }

private:
    Window top_level(Window w, Window root) {
        for (int depth = 0; depth < 64; ++depth) {
            Window r = 0, parent = 0;
            Window* children = nullptr;
            unsigned int n = 0;
            if (!XQueryTree(d_, w, &r, &parent, &children, &n)) return w;
            if (children) XFree(children);
            if (parent == 0 || parent == root) return w;
            w = parent;
        }
        return w;
    }

    Display* d_;
};

}  // namespace

std::unique_ptr<WindowFocus> make_x11_window_focus() {
    Display* d = x11::open();
    if (!d) return nullptr;
    return std::make_unique<X11WindowFocus>(d);
}

std::optional<std::string> process_exe_path(uint32_t pid) {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) return std::nullopt;
    return p.string();
}

std::optional<uint32_t> process_euid(uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    if (!in) return std::nullopt;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Uid:", 0) != 0) continue;
        std::istringstream fields(line.substr(4));
        unsigned long real = 0, effective = 0;
        if (fields >> real >> effective) return static_cast<uint32_t>(effective);
        return std::nullopt;
    }
    return std::nullopt;
}

uint32_t own_pid() { return static_cast<uint32_t>(::getpid()); }
uint32_t own_euid() { return static_cast<uint32_t>(::geteuid()); }

}  // namespace mondrel::platform
