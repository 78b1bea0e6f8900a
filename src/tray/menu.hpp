#pragma once
// The tray icon's menu as it stands right after start-up or after a refresh, the icon's tooltip
// and image size, and the handler of menu choices.
#include <functional>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.hpp"

namespace mondrel::tray {

struct Entry {
    enum class Kind { Item, Check, Separator, Submenu };
    Kind kind = Kind::Item;
    std::string id;  // empty for separators and the "Help" submenu
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::vector<Entry> children;
};

// One recent dictation of the tray's "Recent" submenu.
struct RecentRow {
    int64_t id = 0;
    std::string text;
};

// What a refresh of the tray shows beside the settings: the meeting recording, paused dictation
// and the newest dictations.
struct Condition {
    enum class Recording { None, Running, Paused };
    Recording recording = Recording::None;
    bool dictation_paused = false;  // dictation paused from the tray
    std::vector<RecentRow> recent;  // newest first
};

// A "Recent" item's label: the text on one line with single spaces, cut after 50 characters
// with "…".
std::string recent_label(std::string_view text);

// "Show recording bar ({hotkey})", or "Show recording bar" without a bar key.
std::string show_bar_text(const std::optional<std::string>& bar_hotkey);
// "Quevra Voice — {hotkey} to dictate".
std::string tooltip(const std::string& dictation_hotkey);
// The tooltip for that condition: the meeting recording first, then paused dictation, else the key.
std::string tooltip(const std::string& dictation_hotkey, const Condition& now);
// The 13 top-level entries in menu order, from a settings snapshot.
std::vector<Entry> menu(const settings::Settings& snapshot);
// The same in that condition: "Stop recording" while a recording exists, the pause tick, and
// with recent dictations "Copy last transcription" enabled and "Recent" holding one item each
// (id "recent:{row id}").
std::vector<Entry> menu(const settings::Settings& snapshot, const Condition& now);
// The tray image (16, 20, 24, 32 or 64 pixels) for the desktop's small-icon width.
int icon_size(int small_icon_width);

// The PNG image of exactly `size` pixels wide among `pngs`, else the first one; empty without images.
std::string pick_png(std::span<const std::span<const std::uint8_t>> pngs, int size);

// What the menu choices act on.
struct Actions {
    std::function<void()> open;  // shows the main window
    std::function<void()> quit;  // ends the program with exit code 0
};

// A menu choice by item id. "open" and "quit" act; the other items are logged as not handled yet.
void on_menu(const std::string& id, const Actions& actions);

}  // namespace mondrel::tray
