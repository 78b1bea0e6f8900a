#include "hotkey/parse.hpp"

#include <array>
#include <cstdio>

#include "core/ascii.hpp"
#include "core/text.hpp"

namespace mondrel::hotkey {

namespace {

struct NamedKey {
    std::string_view name;
    uint32_t vk;
    std::string_view label;
};

constexpr std::array<NamedKey, 32> kNamedKeys = {{
    {"space", 0x20, "Space"},       {"enter", 0x0D, "Enter"},         {"return", 0x0D, "Enter"},
    {"tab", 0x09, "Tab"},           {"backspace", 0x08, "Backspace"}, {"delete", 0x2E, "Delete"},
    {"insert", 0x2D, "Insert"},     {"home", 0x24, "Home"},           {"end", 0x23, "End"},
    {"pageup", 0x21, "PageUp"},     {"pagedown", 0x22, "PageDown"},   {"up", 0x26, "Up"},
    {"down", 0x28, "Down"},         {"left", 0x25, "Left"},           {"right", 0x27, "Right"},
    {"pause", 0x13, "Pause"},       {"capslock", 0x14, "CapsLock"},   {"scrolllock", 0x91, "ScrollLock"},
    {"`", 0xC0, "`"},               {"backquote", 0xC0, "`"},         {"-", 0xBD, "-"},
    {"minus", 0xBD, "-"},           {"=", 0xBB, "="},                 {"equal", 0xBB, "="},
    {"[", 0xDB, "["},               {"]", 0xDD, "]"},                 {"\\", 0xDC, "\\"},
    {";", 0xBA, ";"},               {"'", 0xDE, "'"},                 {",", 0xBC, ","},
    {".", 0xBE, "."},               {"/", 0xBF, "/"},
}};

std::string in_quotes(std::string_view s) { return std::string("\"").append(s).append("\""); }

struct Key {
    uint32_t vk;
    std::string label;
};

std::optional<Key> resolve(const std::string& lower) {
    for (const NamedKey& k : kNamedKeys)
        if (k.name == lower) return Key{k.vk, std::string(k.label)};
    if (lower.size() == 1 && lower[0] >= 'a' && lower[0] <= 'z')
        return Key{0x41u + static_cast<uint32_t>(lower[0] - 'a'), std::string(1, static_cast<char>(lower[0] - 'a' + 'A'))};
    if (lower.size() == 1 && lower[0] >= '0' && lower[0] <= '9')
        return Key{0x30u + static_cast<uint32_t>(lower[0] - '0'), lower};
    if ((lower.size() == 2 || lower.size() == 3) && lower[0] == 'f') {
        int n = 0;
        for (size_t i = 1; i < lower.size(); ++i) {
            if (lower[i] < '0' || lower[i] > '9') return std::nullopt;
            n = n * 10 + (lower[i] - '0');
        }
        if (lower[1] == '0' || n < 1 || n > 24) return std::nullopt;
        return Key{0x70u + static_cast<uint32_t>(n - 1), std::string("F").append(std::to_string(n))};
    }
    return std::nullopt;
}

}  // namespace

Result<Hotkey> parse(std::string_view text, Purpose purpose) {
    uint32_t modifiers = 0;
    std::optional<Key> key;
    size_t start = 0;
    while (start <= text.size()) {
        size_t plus = text.find('+', start);
        if (plus == std::string_view::npos) plus = text.size();
        const std::string part = text::trim(text.substr(start, plus - start));
        start = plus + 1;
        if (part.empty()) continue;
        const std::string lower = text::ascii_lower(part);
        if (lower == "ctrl" || lower == "control") {
            modifiers |= MOD_CONTROL;
        } else if (lower == "alt") {
            modifiers |= MOD_ALT;
        } else if (lower == "shift") {
            modifiers |= MOD_SHIFT;
        } else if (lower == "win" || lower == "cmd" || lower == "meta" || lower == "super") {
            modifiers |= MOD_WIN;
        } else {
            if (key) return err(in_quotes(text) + " has more than one key");
            key = resolve(lower);
            if (!key) return err(std::string("Unknown key ").append(in_quotes(part)));
        }
    }
    if (!key) return err(in_quotes(text) + " needs a key, not only modifiers");
    if (modifiers == 0 && !(key->vk >= 0x7C && key->vk <= 0x87))
        // The text names the key Super, as Linux does; a stored shortcut keeps its "Win" token.
        return err("Add Ctrl, Alt, Shift or Super so normal typing isn't caught");

    std::string label;
    auto add = [&](uint32_t flag, const char* name) {
        if (modifiers & flag) label += std::string(name) + "+";
    };
    add(MOD_CONTROL, "Ctrl");
    add(MOD_ALT, "Alt");
    add(MOD_SHIFT, "Shift");
    add(MOD_WIN, "Win");
    label += key->label;
    // Ctrl+Alt+R belongs to meeting recording; only the record key itself may use it.
    if (label == "Ctrl+Alt+R" && purpose != Purpose::Record) return err("Ctrl+Alt+R is reserved for meeting recording");
    return Hotkey{label, modifiers, key->vk};
}

state::HotkeyStatus status_from_reply(const RegistrationReply& reply) {
    return state::HotkeyStatus{reply[0], reply[1], reply[2], reply[3], reply[4], reply[5]};
}

json::OJson status_json(const state::HotkeyStatus& s) {
    auto text = [](const std::optional<std::string>& v) { return v ? json::OJson(*v) : json::OJson(nullptr); };
    json::OJson o = json::OJson::object();
    o["dictate_error"] = text(s.dictate_error);
    o["paste_last_error"] = text(s.paste_last_error);
    o["hands_free_error"] = text(s.hands_free_error);
    o["record_error"] = text(s.record_error);
    o["snip_error"] = text(s.snip_error);
    o["bar_error"] = text(s.bar_error);
    return o;
}

}  // namespace mondrel::hotkey
