// Key texts into hotkeys, and the per-key status JSON.
#include <gtest/gtest.h>

#include "hotkey/parse.hpp"

namespace mondrel::hotkey {
namespace {

struct Good {
    const char* text;
    const char* label;
    uint32_t modifiers;
    uint32_t vk;
};

TEST(HotkeyParse, AcceptedTexts) {
    const Good table[] = {
        {"ctrl + shift + space", "Ctrl+Shift+Space", 6, 0x20},
        {"Shift+Ctrl+Space", "Ctrl+Shift+Space", 6, 0x20},
        {"control+SHIFT+space", "Ctrl+Shift+Space", 6, 0x20},
        {"F13", "F13", 0, 0x7C},
        {"f24", "F24", 0, 0x87},
        {"Win+return", "Win+Enter", 8, 0x0D},
        {"Ctrl+Alt+Shift+R", "Ctrl+Alt+Shift+R", 7, 0x52},
        {"super+cmd+meta+9", "Win+9", 8, 0x39},
        {"Alt+Shift+v", "Alt+Shift+V", 5, 0x56},
        {"Ctrl+backquote", "Ctrl+`", 2, 0xC0},
        {"Ctrl+`", "Ctrl+`", 2, 0xC0},
        {"Ctrl+\\", "Ctrl+\\", 2, 0xDC},
        {"Ctrl+F1", "Ctrl+F1", 2, 0x70},
        {"Ctrl+Ctrl+PageDown", "Ctrl+PageDown", 2, 0x22},
        {"Ctrl+\u00a0x", "Ctrl+X", 2, 0x58},  // a no-break space around a part is white space too
    };
    for (const Good& g : table) {
        auto k = parse(g.text);
        ASSERT_TRUE(k) << g.text << ": " << k.error().message;
        EXPECT_EQ(*k, (Hotkey{g.label, g.modifiers, g.vk})) << g.text;
    }
}

TEST(HotkeyParse, RefusedTexts) {
    const std::string ten_kb = "Ctrl+" + std::string(10240, 'q');
    const std::pair<std::string, std::string> table[] = {
        {"Ctrl++", "\"Ctrl++\" needs a key, not only modifiers"},
        {"", "\"\" needs a key, not only modifiers"},
        {"+", "\"+\" needs a key, not only modifiers"},
        {"Ctrl+Shift", "\"Ctrl+Shift\" needs a key, not only modifiers"},
        {"F12", "Add Ctrl, Alt, Shift or Super so normal typing isn't caught"},
        {"A", "Add Ctrl, Alt, Shift or Super so normal typing isn't caught"},
        {"Alt+Ctrl+r", "Ctrl+Alt+R is reserved for meeting recording"},
        {"Ctrl+Space+Tab", "\"Ctrl+Space+Tab\" has more than one key"},
        {"Ctrl+Foo", "Unknown key \"Foo\""},
        {"Ctrl+\xc3\xa9", "Unknown key \"\xc3\xa9\""},
        {"Ctrl+F25", "Unknown key \"F25\""},
        {"Ctrl+F01", "Unknown key \"F01\""},
        {ten_kb, "Unknown key \"" + std::string(10240, 'q') + "\""},
    };
    for (const auto& [text, message] : table) {
        auto k = parse(text);
        ASSERT_FALSE(k) << text;
        EXPECT_EQ(k.error().message, message) << text.substr(0, 40);
    }
}

TEST(HotkeyParse, RecordKeyMayBeCtrlAltR) {
    auto k = parse("alt+ctrl+R", Purpose::Record);
    ASSERT_TRUE(k);
    EXPECT_EQ(*k, (Hotkey{"Ctrl+Alt+R", 3, 0x52}));
}

TEST(HotkeyParse, StatusJsonKeepsOrderAndNulls) {
    RegistrationReply reply;
    reply[0] = "Ctrl+Space is in use by another app. Quit that app or choose another key.";
    reply[5] = std::string("x");
    const state::HotkeyStatus s = status_from_reply(reply);
    EXPECT_EQ(s.dictate_error, reply[0]);
    EXPECT_EQ(s.bar_error, "x");
    EXPECT_EQ(json::write(status_json(s)),
              "{\"dictate_error\":\"Ctrl+Space is in use by another app. Quit that app or choose another key.\","
              "\"paste_last_error\":null,\"hands_free_error\":null,\"record_error\":null,\"snip_error\":null,"
              "\"bar_error\":\"x\"}");
}

}  // namespace
}  // namespace mondrel::hotkey
