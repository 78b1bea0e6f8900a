#include "tray/menu.hpp"

#include <charconv>

#include "core/log.hpp"
#include "appconfig/app_context.hpp"
#include "core/text.hpp"

namespace mondrel::tray {

namespace {
constexpr const char* kTarget = "mondrel_lib::tray";
std::atomic<Tray*> g_tray{nullptr};

Entry item(std::string id, std::string text, bool enabled = true) {
    Entry e;
    e.id = std::move(id);
    e.text = std::move(text);
    e.enabled = enabled;
    return e;
}
Entry separator() {
    Entry e;
    e.kind = Entry::Kind::Separator;
    return e;
}
}  // namespace

std::string show_bar_text(const std::optional<std::string>& key) {
    if (key && !key->empty()) return "Show recording bar (" + *key + ")";
    return "Show recording bar";
}

std::string tooltip(const std::string& hotkey) { return "Quevra Voice \xE2\x80\x94 " + hotkey + " to dictate"; }

std::string tooltip(const std::string& hotkey, const Condition& now) {
    switch (now.recording) {
        case Condition::Recording::Running:
            return "Quevra Voice \xC2\xB7 Recording a note. Click to show the recording bar.";
        case Condition::Recording::Paused:
            return "Quevra Voice \xC2\xB7 Recording paused. Click to show the recording bar.";
        case Condition::Recording::None:
            break;
    }
    if (now.dictation_paused) return "Quevra Voice \xE2\x80\x94 dictation paused";
    return tooltip(hotkey);
}

std::string recent_label(std::string_view text) {
    std::string line;
    for (const auto& piece : text::split_whitespace(text)) {
        if (!line.empty()) line += ' ';
        line += piece;
    }
    constexpr size_t kMax = 50;
    std::u32string chars = text::decode(line);
    if (chars.size() <= kMax) return line;
    chars.resize(kMax);
    return text::encode(chars) + "\xE2\x80\xA6";
}

std::vector<Entry> menu(const settings::Settings& s) { return menu(s, Condition{}); }

std::vector<Entry> menu(const settings::Settings& s, const Condition& now) {
    Entry recent = item("recent", "Recent", !now.recent.empty());
    recent.kind = Entry::Kind::Submenu;
    for (const auto& row : now.recent)
        recent.children.push_back(item("recent:" + std::to_string(row.id), recent_label(row.text)));
    Entry pause = item("pause", "Pause dictation");
    pause.kind = Entry::Kind::Check;
    pause.checked = now.dictation_paused;
    Entry help = item("", "Help");
    help.kind = Entry::Kind::Submenu;
    help.children = {item("manual", "Manual"), item("setup_restart", "Restart setup"), item("setup_skip", "Skip setup"),
                     item("diagnostics", "Copy diagnostics")};
    return {
        item("record", now.recording == Condition::Recording::None ? "Start recording" : "Stop recording"),
        item("show_bar", show_bar_text(s.notes.bar_hotkey)),
        item("reset_bar", "Reset bar position"),
        separator(),
        item("copy_last", "Copy last transcription", !now.recent.empty()),
        recent,
        separator(),
        item("open", "Open Quevra Voice"),
        pause,
        item("update", now.update_ready ? "Update ready \xE2\x80\x94 Restart Quevra Voice" : "Check for updates"),
        help,
        separator(),
        item("quit", "Quit"),
    };
}

int icon_size(int w) {
    if (w <= 16) return 16;
    if (w <= 20) return 20;
    if (w <= 24) return 24;
    if (w <= 32) return 32;
    return 64;
}

std::string pick_png(std::span<const std::span<const std::uint8_t>> pngs, int size) {
    auto width = [](std::span<const std::uint8_t> png) -> int64_t {
        // The IHDR chunk follows the 8-byte signature: length, "IHDR", then the width (big-endian).
        if (png.size() < 24) return -1;
        return (int64_t(png[16]) << 24) | (int64_t(png[17]) << 16) | (int64_t(png[18]) << 8) | int64_t(png[19]);
    };
    for (auto p : pngs)
        if (width(p) == size) return std::string(p.begin(), p.end());
    if (pngs.empty()) return {};
    return std::string(pngs.front().begin(), pngs.front().end());
}

Tray& register_tray() {
    static Tray* t = new Tray;
    g_tray.store(t);
    return *t;
}

Tray* current() { return g_tray.load(); }

bool dictation_paused() {
    Tray* t = current();
    return t && t->paused.load();
}

Variant variant(const Condition& now) {
    switch (now.recording) {
        case Condition::Recording::Running:
            return Variant::Recording;
        case Condition::Recording::Paused:
            return Variant::RecordingPaused;
        case Condition::Recording::None:
            break;
    }
    return now.dictation_paused ? Variant::Paused : Variant::Normal;
}

const char* variant_name(Variant v) {
    switch (v) {
        case Variant::Paused:
            return "paused";
        case Variant::Recording:
            return "recording";
        case Variant::RecordingPaused:
            return "recording-paused";
        case Variant::Normal:
            break;
    }
    return "normal";
}

std::optional<int64_t> recent_row_id(std::string_view t) {
    if (!t.empty() && t.front() == '+') {
        t.remove_prefix(1);
        if (t.empty() || t.front() < '0' || t.front() > '9') return std::nullopt;
    }
    int64_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return v;
}

std::string manual_url() { return lib::website_base() + "docs/"; }

void on_icon_click(const Actions& a) {
    if (a.show_bar()) return;
    a.open();
}

void on_menu(const std::string& id, const Actions& a) {
    static const std::string kRecent = "recent:";
    if (id.rfind(kRecent, 0) == 0) return a.copy_recent(recent_row_id(std::string_view(id).substr(kRecent.size())));
    if (id == "record") return a.record();
    if (id == "show_bar") return on_icon_click(a);
    if (id == "reset_bar") return a.reset_bar();
    if (id == "copy_last") return a.copy_recent(std::nullopt);
    if (id == "open") return a.open();
    if (id == "pause") return a.toggle_pause();
    if (id == "update") return a.update();
    if (id == "manual") return a.manual();
    if (id == "setup_skip") return a.setup_skip();
    if (id == "setup_restart") return a.setup_restart();
    if (id == "diagnostics") return a.diagnostics();
    if (id == "quit") return a.quit();
}

void copy_recent(CopyDeps& d, std::optional<int64_t> row) {
    if (!d.ready()) return;
    const std::optional<std::string> text = d.read_text(row);
    if (!text) return;
    const bool ok = d.set_clipboard(*text);
    log::info(kTarget, "tray copy: " + std::to_string(text::decode(*text).size()) + " chars, " +
                           (ok ? "ok" : "clipboard busy"));
    d.show_result(ok);
}

void reset_bar(ResetBarDeps& d) {
    const std::string key = lib::monitor_setup_key(d.monitors());
    d.update_settings([&key](settings::Settings& s) { s.notes.bar_spots.erase(key); });
    log::info("mondrel_lib::recbar", "recording bar position reset");
    d.place_bar();
    d.dock_live();
}

}  // namespace mondrel::tray
