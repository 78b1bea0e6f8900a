#pragma once
// Shared by the X11 sources of this folder only. It includes Xlib, whose macros (Status, None,
// Bool, ...) clash with core/result.hpp: never include it from a file that includes that one.
#include <X11/Xlib.h>

namespace mondrel::platform::x11 {

// Opens a connection of the calling thread's own. Xlib is put in thread-safe mode once for the
// process first, X errors are kept per connection (see trap_begin), and losing the server marks
// the connection lost instead of ending the program. nullptr without DISPLAY or server.
Display* open();
// Closes a connection made by open() (a lost one is only forgotten).
void close(Display* d);
// True once the connection to the server broke; nothing may be sent on it any more.
bool lost(Display* d);
// Starts keeping the first X error of this connection.
void trap_begin(Display* d);
// Waits for the server to handle everything sent so far and returns the code of the first error
// since trap_begin (0 when none).
int trap_end(Display* d);

}  // namespace mondrel::platform::x11
