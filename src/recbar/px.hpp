#pragma once
// Pixel arithmetic of the windows that place themselves: logical values times a scale become
// physical pixels rounded to nearest (halves away from zero), saturated to 32 bits; not-a-number
// becomes 0.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace mondrel::recbar {

inline int32_t saturate(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

inline int32_t px(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    if (r >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (r <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return int32_t(r);
}

// The same, rounded up.
inline int32_t px_up(double v) { return std::isnan(v) ? 0 : px(std::ceil(v)); }

// A scale that can be multiplied with: 1 for zero, negative or not finite.
inline double usable_scale(double s) { return std::isfinite(s) && s > 0 ? s : 1.0; }

}  // namespace mondrel::recbar
