#include "tray/menu.hpp"

#include "core/log.hpp"
#include "core/text.hpp"

namespace mondrel::tray {

namespace {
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
        item("update", "Check for updates"),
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

void on_menu(const std::string& id, const Actions& a) {
    if (id == "open" && a.open) return a.open();
    if (id == "quit" && a.quit) return a.quit();
    log::info("mondrel_lib::tray", "tray item " + id + " not handled yet");
}

}  // namespace mondrel::tray
