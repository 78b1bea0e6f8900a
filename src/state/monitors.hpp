#pragma once
// Monitors as the window code sees them, and the key that names an arrangement of monitors.
#include <cstdint>
#include <string>
#include <vector>

namespace mondrel::lib {

// A rectangle in physical screen pixels; right and bottom lie one past the last pixel.
struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const Rect&) const = default;
};

struct Monitor {
    Rect rect;  // the whole monitor
    Rect work;  // its work area (without panels and docks)
};

// Each monitor rectangle as "{w}x{h}+{x}+{y}" (x, y may be negative: "+-2560"), sorted in
// byte order and joined with ";". No monitors give "".
std::string monitor_setup_key(const std::vector<Rect>& monitors);
std::string monitor_setup_key(const std::vector<Monitor>& monitors);

}  // namespace mondrel::lib
