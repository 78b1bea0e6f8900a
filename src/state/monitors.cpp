#include "state/monitors.hpp"

#include <algorithm>

namespace mondrel::lib {

std::string monitor_setup_key(const std::vector<Rect>& monitors) {
    std::vector<std::string> parts;
    parts.reserve(monitors.size());
    for (const auto& m : monitors) {
        int64_t w = int64_t(m.right) - m.left;
        int64_t h = int64_t(m.bottom) - m.top;
        parts.push_back(std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(m.left) + "+" +
                        std::to_string(m.top));
    }
    std::sort(parts.begin(), parts.end());
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += ';';
        out += parts[i];
    }
    return out;
}

std::string monitor_setup_key(const std::vector<Monitor>& monitors) {
    std::vector<Rect> rects;
    rects.reserve(monitors.size());
    for (const auto& m : monitors) rects.push_back(m.rect);
    return monitor_setup_key(rects);
}

}  // namespace mondrel::lib
