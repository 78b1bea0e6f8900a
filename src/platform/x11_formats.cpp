#include "platform/clipboard_formats.hpp"

#include "platform/x11_conn.hpp"

namespace mondrel::platform {

uint64_t clipboard_format_id(const std::string& name) {
    Display* d = x11::open();
    if (!d) return 0;
    Atom a = XInternAtom(d, name.c_str(), False);
    x11::close(d);
    return a;
}

}  // namespace mondrel::platform
