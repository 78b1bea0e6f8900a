#pragma once
// The extra size a window's frame adds around its client area, shared by the overlay windows
// that place themselves (the pill and the recording bar).
#include <cstdint>
#include <string>

#include "mainwin/windows.hpp"

namespace mondrel::recbar {

struct Frame {
    int32_t w = 0;
    int32_t h = 0;
    bool operator==(const Frame&) const = default;
};

// Window size minus client size per axis, never negative; (0, 0) when either can't be read.
Frame window_frame(mainwin::Windows& windows, const std::string& label);

}  // namespace mondrel::recbar
