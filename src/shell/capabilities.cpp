#include "shell/capabilities.hpp"

#include <array>
#include <atomic>

#include "shell/events.hpp"
#include "shell/window.hpp"

namespace mondrel::shell {

namespace {

constexpr std::array<std::string_view, 4> kLabels = {"live", "main", "pill", "recbar"};

// The default read and listen operations of each area, plus minimise, start dragging, the drag
// area's maximise toggle and restarting the process. Nothing that shows, hides, closes, moves,
// resizes or focuses a window, quits, opens dialogs or drives the updater.
constexpr std::string_view kGrant[] = {
    "app|version", "app|name", "app|tauri_version", "app|identifier", "app|bundle_type",
    "app|supports_multiple_windows", "app|register_listener", "app|remove_listener",
    "event|emit", "event|emit_to", "event|listen", "event|unlisten",
    "image|new", "image|from_bytes", "image|from_path", "image|rgba", "image|size",
    "menu|new", "menu|create_default", "menu|append", "menu|prepend", "menu|insert", "menu|remove", "menu|remove_at",
    "menu|items", "menu|get", "menu|popup", "menu|text", "menu|set_text", "menu|is_enabled", "menu|set_enabled",
    "menu|set_accelerator", "menu|is_checked", "menu|set_checked", "menu|set_icon", "menu|set_as_app_menu",
    "menu|set_as_window_menu", "menu|set_as_help_menu_for_nsapp", "menu|set_as_windows_menu_for_nsapp",
    "path|basename", "path|dirname", "path|extname", "path|is_absolute", "path|join", "path|normalize", "path|resolve",
    "path|resolve_directory",
    "process|restart",
    "resources|close",
    "tray|new", "tray|get_by_id", "tray|remove_by_id", "tray|set_icon", "tray|set_menu", "tray|set_tooltip",
    "tray|set_title", "tray|set_visible", "tray|set_temp_dir_path", "tray|set_icon_as_template",
    "tray|set_show_menu_on_left_click",
    "webview|get_all_webviews", "webview|webview_position", "webview|webview_size", "webview|internal_toggle_devtools",
    "window|get_all_windows", "window|inner_position", "window|outer_position", "window|inner_size",
    "window|outer_size", "window|scale_factor", "window|current_monitor", "window|primary_monitor",
    "window|available_monitors", "window|monitor_from_point", "window|cursor_position", "window|theme", "window|title",
    "window|is_always_on_top", "window|is_closable", "window|is_decorated", "window|is_enabled", "window|is_focused",
    "window|is_fullscreen", "window|is_maximizable", "window|is_maximized", "window|is_minimizable",
    "window|is_minimized", "window|is_resizable", "window|is_visible", "window|activity_name",
    "window|scene_identifier", "window|minimize", "window|start_dragging", "window|internal_toggle_maximize",
};

std::string dotted(std::string_view op) {
    std::string s(op);
    auto bar = s.find('|');
    if (bar != std::string::npos) s[bar] = '.';
    return s;
}

const json::Json* field(const commands::Body& body, const char* key) {
    if (!std::holds_alternative<json::Json>(body)) return nullptr;
    const auto& j = std::get<json::Json>(body);
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

}  // namespace

bool allowed(std::string_view label, std::string_view operation) {
    bool label_ok = false;
    for (auto l : kLabels) label_ok = label_ok || l == label;
    if (!label_ok) return false;
    for (auto op : kGrant)
        if (op == operation) return true;
    return false;
}

commands::Answer run_plugin(std::string_view label, std::string_view op, const commands::Body& body, Events& events,
                            WindowHost& windows) {
    if (!allowed(label, op)) return commands::Answer::error(dotted(op) + " not allowed");
    if (op == "event|emit" || op == "event|emit_to") {
        auto name = field(body, "event");
        if (!name || !name->is_string()) return commands::Answer::error("event name missing");
        auto payload = field(body, "payload");
        json::Json p = payload ? *payload : json::Json(nullptr);
        if (op == "event|emit") {
            events.emit(name->get<std::string>(), p);
        } else {
            auto target = field(body, "target");
            std::string to;
            if (target && target->is_string()) to = target->get<std::string>();
            else if (target && target->is_object() && target->contains("label") && (*target)["label"].is_string())
                to = (*target)["label"].get<std::string>();
            events.emit_to(to, name->get<std::string>(), p);
        }
        return commands::Answer::null();
    }
    if (op == "event|listen") {
        static std::atomic<int64_t> next{1};
        return commands::Answer::value(json::Json(next++));
    }
    if (op == "event|unlisten") return commands::Answer::null();
    if (op == "window|minimize") {
        windows.minimize(std::string(label));
        return commands::Answer::null();
    }
    if (op == "window|start_dragging") {
        windows.start_dragging(std::string(label));
        return commands::Answer::null();
    }
    if (op == "window|internal_toggle_maximize") {
        windows.toggle_maximize(std::string(label));
        return commands::Answer::null();
    }
    if (op == "process|restart") {
        windows.restart();
        return commands::Answer::null();
    }
    return commands::Answer::error(dotted(op) + " is not supported by this shell");
}

}  // namespace mondrel::shell
