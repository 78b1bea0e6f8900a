#include "platform/x11_conn.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "core/log.hpp"

namespace mondrel::platform::x11 {

namespace {

struct ConnState {
    bool lost = false;
    bool trapping = false;
    int first_error = 0;
};

std::mutex g_mutex;
std::map<Display*, ConnState>& conns() {
    static std::map<Display*, ConnState> m;
    return m;
}

int on_error(Display* d, XErrorEvent* e) {
    {
        std::lock_guard lk(g_mutex);
        auto it = conns().find(d);
        if (it != conns().end() && it->second.trapping) {
            if (it->second.first_error == 0) it->second.first_error = e->error_code;
            return 0;
        }
    }
    log::debug("mondrel_lib::x11", "X error " + std::to_string(static_cast<int>(e->error_code)) + " (request " +
                                       std::to_string(static_cast<int>(e->request_code)) + ")");
    return 0;
}

int on_io_error(Display*) {
    // The exit handler of the connection decides what happens next; nothing to print here.
    return 0;
}

void on_io_exit(Display* d, void*) {
    {
        std::lock_guard lk(g_mutex);
        auto it = conns().find(d);
        if (it != conns().end()) it->second.lost = true;
    }
    log::warn("mondrel_lib::x11", "lost the connection to the X server");
}

void init_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(on_error);
        XSetIOErrorHandler(on_io_error);
    });
}

}  // namespace

Display* open() {
    init_once();
    const char* disp = std::getenv("DISPLAY");
    if (!disp || !*disp) return nullptr;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return nullptr;
    {
        std::lock_guard lk(g_mutex);
        conns()[d] = ConnState{};
    }
    XSetIOErrorExitHandler(d, on_io_exit, nullptr);
    return d;
}

void close(Display* d) {
    if (!d) return;
    bool was_lost;
    {
        std::lock_guard lk(g_mutex);
        auto it = conns().find(d);
        was_lost = it != conns().end() && it->second.lost;
        conns().erase(d);
    }
    // A broken connection is left alone: Xlib would try to talk to the dead server again.
    if (!was_lost) XCloseDisplay(d);
}

bool lost(Display* d) {
    std::lock_guard lk(g_mutex);
    auto it = conns().find(d);
    return it != conns().end() && it->second.lost;
}

void trap_begin(Display* d) {
    if (lost(d)) return;
    XSync(d, False);
    std::lock_guard lk(g_mutex);
    auto& s = conns()[d];
    s.trapping = true;
    s.first_error = 0;
}

int trap_end(Display* d) {
    if (!lost(d)) XSync(d, False);
    std::lock_guard lk(g_mutex);
    auto& s = conns()[d];
    s.trapping = false;
    return s.first_error;
}

}  // namespace mondrel::platform::x11
