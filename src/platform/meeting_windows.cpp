#include "platform/meeting_windows.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "platform/foreground.hpp"

namespace mondrel::platform {

bool is_lab_title(std::string_view title) { return title == "Mondrel" || text::starts_with(title, "Mondrel "); }

bool is_python_exe(std::string_view base) {
    if (base == "python" || base == "pythonw" || base == "python3") return true;
    constexpr std::string_view kVersioned = "python3.";
    if (!text::starts_with(base, kVersioned) || base.size() == kVersioned.size()) return false;
    const std::string_view minor = base.substr(kVersioned.size());
    return std::all_of(minor.begin(), minor.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> find_lab_window(const std::vector<X11Window>& windows,
                                           const std::function<std::optional<std::string>(uint32_t)>& exe_of) {
    for (const X11Window& w : windows) {
        if (!is_lab_title(w.title) || w.pid == 0) continue;
        std::optional<std::string> exe = exe_of(w.pid);
        if (!exe) continue;
        const size_t slash = exe->find_last_of('/');
        const std::string_view base = slash == std::string::npos ? std::string_view(*exe)
                                                                 : std::string_view(*exe).substr(slash + 1);
        if (is_python_exe(base)) return exe;
    }
    return std::nullopt;
}

std::optional<std::string> find_lab_window() { return find_lab_window(x11_top_windows(), process_exe_path); }

bool lab_captures(const std::vector<std::pair<std::string, bool>>& in_use, std::string_view exe) {
    std::string want = text::to_lower(exe);
    std::replace(want.begin(), want.end(), '/', '#');
    if (want.empty()) return false;
    for (const auto& [key, now] : in_use)
        if (now && text::ends_with(text::to_lower(key), want)) return true;
    return false;
}

std::vector<std::string> visible_window_titles() {
    std::vector<std::string> out;
    for (X11Window& w : x11_top_windows())
        if (w.visible && !w.title.empty()) out.push_back(std::move(w.title));
    return out;
}

}  // namespace mondrel::platform
