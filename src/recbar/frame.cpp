#include "recbar/frame.hpp"

#include <algorithm>

namespace mondrel::recbar {

Frame window_frame(mainwin::Windows& windows, const std::string& label) {
    const auto outer = windows.outer_size(label);
    const auto inner = windows.inner_size(label);
    if (!outer || !inner) return {};
    auto extra = [](uint32_t o, uint32_t i) { return int32_t(std::min<int64_t>(std::max<int64_t>(int64_t(o) - i, 0), INT32_MAX)); };
    return {extra(outer->w, inner->w), extra(outer->h, inner->h)};
}

}  // namespace mondrel::recbar
