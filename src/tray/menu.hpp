#pragma once
// The tray icon's menu as it stands right after start-up or after a refresh, the icon's tooltip
// and image size, and the handler of menu choices.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.hpp"
#include "state/monitors.hpp"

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
    bool update_ready = false;      // a downloaded update waits to be installed
    std::vector<RecentRow> recent;  // newest first
};

// The tray's own state, registered once when the tray is built; it lives until the process ends.
struct Tray {
    // Dictation paused from the tray; not saved, every start begins unpaused. The hotkey
    // registration leaves the dictation keys out while it is set.
    std::atomic<bool> paused{false};
};
// Registers the process's tray (once; later calls give the same one).
Tray& register_tray();
// The registered tray; null before the tray is built.
Tray* current();
// Whether dictation is paused from the tray (false without a tray).
bool dictation_paused();

// The icon's picture: the program's image, the same in grey while dictation is paused, with a
// second red dot while a meeting records, with a white pause badge while that recording is paused.
enum class Variant { Normal, Paused, Recording, RecordingPaused };
// The meeting recording first, then paused dictation.
Variant variant(const Condition& now);
// "normal", "paused", "recording", "recording-paused".
const char* variant_name(Variant v);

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

// What the menu choices act on; a member not overridden does nothing.
class Actions {
public:
    virtual ~Actions() = default;
    virtual void record() const {}                    // starts or stops a meeting recording
    virtual bool show_bar() const { return false; }   // shows the recording bar; false when nothing records
    virtual void reset_bar() const {}                 // forgets the bar's place for this monitor arrangement
    virtual void copy_recent(std::optional<int64_t> /*row*/) const {}  // none: the last successful one
    virtual void open() const {}                      // shows the main window
    virtual void toggle_pause() const {}
    virtual void update() const {}                    // installs a ready update, else opens the updates page and checks
    virtual void manual() const {}
    virtual void setup_skip() const {}
    virtual void setup_restart() const {}
    virtual void diagnostics() const {}
    virtual void quit() const {}                      // ends the program with exit code 0
};

// The row id of a "recent:" item: a signed 64-bit decimal with an optional "+" or "-"; none for
// any other text.
std::optional<int64_t> recent_row_id(std::string_view text);

// The online manual: the maker's site followed by "/docs/".
std::string manual_url();

// A menu choice by item id; an id not listed does nothing.
void on_menu(const std::string& id, const Actions& actions);
// A click on the icon: the recording bar, or the main window when nothing records.
void on_icon_click(const Actions& actions);

// Copying a dictation to the clipboard from the menu: what it reaches.
class CopyDeps {
public:
    virtual ~CopyDeps() = default;
    // The dictation core has started.
    virtual bool ready() = 0;
    // The text of that row, else of the newest successful one; none when there is no such row or
    // the history can't be read.
    virtual std::optional<std::string> read_text(std::optional<int64_t> row) = 0;
    // A normal copy (it may show in the clipboard history); false when the clipboard was busy.
    virtual bool set_clipboard(const std::string& text) = 0;
    // The result on the pill: done via "copied", or the notice that the clipboard was busy.
    virtual void show_result(bool copied) = 0;
};
void copy_recent(CopyDeps& deps, std::optional<int64_t> row);

// Forgetting the recording bar's place for the current monitor arrangement: what it reaches.
class ResetBarDeps {
public:
    virtual ~ResetBarDeps() = default;
    virtual std::vector<lib::Rect> monitors() = 0;
    // Changes the settings and saves them (the saver logs a failed save).
    virtual void update_settings(const std::function<void(settings::Settings&)>& change) = 0;
    virtual void place_bar() = 0;  // re-places the bar when it is shown
    virtual void dock_live() = 0;  // docks the live window to the bar again
};
void reset_bar(ResetBarDeps& deps);

}  // namespace mondrel::tray
