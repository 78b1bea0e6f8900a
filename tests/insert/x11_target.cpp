#include "x11_target.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace mondrel::xtest {

namespace {

void append_cp(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

TargetClient::TargetClient(std::chrono::milliseconds lag) : lag_(lag) {
    d_ = XOpenDisplay(nullptr);
    if (!d_) return;
    win_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(d_, win_, KeyPressMask | PropertyChangeMask);
    unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(d_, win_, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XMapWindow(d_, win_);
    XSync(d_, False);
    XSetInputFocus(d_, win_, RevertToParent, CurrentTime);
    // Load the keyboard map now, as toolkits do when they open the display. Xlib otherwise loads
    // it at the first key and only then asks for map changes: a spare keycode the injector
    // remaps between the two goes unnoticed, and its character is lost.
    XKeysymToKeycode(d_, XK_a);
    XSync(d_, False);
    ok_ = true;
    thread_ = std::thread([this] { loop(); });
}

TargetClient::~TargetClient() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (d_) XCloseDisplay(d_);
}

std::string TargetClient::text() {
    std::lock_guard g(lock_);
    return text_;
}

bool TargetClient::wait_for(size_t n, int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (text().size() >= n) return true;
        usleep(5000);
    }
    return text().size() >= n;
}

void TargetClient::loop() {
    Atom clipboard = XInternAtom(d_, "CLIPBOARD", False);
    Atom utf8 = XInternAtom(d_, "UTF8_STRING", False);
    Atom into = XInternAtom(d_, "PASTED", False);
    pollfd pfd{ConnectionNumber(d_), POLLIN, 0};
    while (!stop_) {
        if (XPending(d_) == 0) {
            poll(&pfd, 1, 20);
            continue;
        }
        XEvent ev;
        XNextEvent(d_, &ev);
        if (ev.type == MappingNotify) {
            XRefreshKeyboardMapping(&ev.xmapping);
        } else if (ev.type == KeyPress) {
            if (lag_.count() > 0) std::this_thread::sleep_for(lag_);
            char buf[16];
            KeySym ks = 0;
            XLookupString(&ev.xkey, buf, sizeof buf, &ks, nullptr);
            std::string got;
            if (ev.xkey.state & ControlMask) {
                if (ks == XK_v || ks == XK_V) XConvertSelection(d_, clipboard, utf8, into, win_, CurrentTime);
            } else if (ks == XK_Return) {
                got = "\n";
            } else if (ks == XK_Tab) {
                got = "\t";
            } else if ((ks >= 0x20 && ks <= 0x7e) || (ks >= 0xa0 && ks <= 0xff)) {
                append_cp(got, ks);
            } else if (ks >= 0x1000000) {
                append_cp(got, ks - 0x1000000);
            }
            std::lock_guard g(lock_);
            text_ += got;
        } else if (ev.type == SelectionNotify && ev.xselection.property != None) {
            Atom type = 0;
            int format = 0;
            unsigned long n = 0, after = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(d_, win_, into, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n, &after, &data);
            if (data) {
                std::lock_guard g(lock_);
                text_.append(reinterpret_cast<char*>(data), n);
                XFree(data);
            }
        }
    }
}

}  // namespace mondrel::xtest
