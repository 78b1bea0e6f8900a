// Kept apart from the rest: Xlib's headers define macros (Status, None, ...) that clash with ours.
#include "platform/x11_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>

namespace mondrel::platform {

uint64_t x11_count_windows_of(uint32_t pid) {
    const char* disp = std::getenv("DISPLAY");
    if (!disp || !*disp) return 0;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 0;
    uint64_t count = 0;
    Atom pid_atom = XInternAtom(d, "_NET_WM_PID", True);
    if (pid_atom != None) {
        Window root = DefaultRootWindow(d), parent, *children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(d, root, &root, &parent, &children, &n)) {
            for (unsigned int i = 0; i < n; ++i) {
                Atom type;
                int format;
                unsigned long items, after;
                unsigned char* prop = nullptr;
                if (XGetWindowProperty(d, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                       &after, &prop) == Success &&
                    prop) {
                    if (items == 1 && format == 32 && static_cast<uint32_t>(*reinterpret_cast<unsigned long*>(prop)) == pid)
                        ++count;
                    XFree(prop);
                }
            }
            if (children) XFree(children);
        }
    }
    XCloseDisplay(d);
    return count;
}

}  // namespace mondrel::platform
