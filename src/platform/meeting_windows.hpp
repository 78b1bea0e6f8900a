#pragma once
// The windows the call detector looks at: the lab app's window (a recording app of its own that
// may already capture a call) and the titles of the open windows.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/x11_windows.hpp"

namespace mondrel::platform {

// The lab app's window title: exactly "Mondrel", or beginning with "Mondrel ".
bool is_lab_title(std::string_view title);
// A Python interpreter's executable name: python, pythonw, python3 or python3.<digits>.
bool is_python_exe(std::string_view base);

// The executable path of the first lab window's process (visible or not) whose process is a Python
// interpreter; none when there is none. `exe_of` reads a process's executable path.
std::optional<std::string> find_lab_window(const std::vector<X11Window>& windows,
                                           const std::function<std::optional<std::string>(uint32_t)>& exe_of);
// The same over the X server's windows and /proc.
std::optional<std::string> find_lab_window();

// Whether the lab app at `exe` records from the microphone now: an entry in use whose key name,
// lower-cased, ends with the path lower-cased and with every "/" written as "#".
bool lab_captures(const std::vector<std::pair<std::string, bool>>& in_use, std::string_view exe);

// The titles of the visible top-level windows that have one, in the server's order.
std::vector<std::string> visible_window_titles();

}  // namespace mondrel::platform
