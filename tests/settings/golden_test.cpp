// The default record as written to settings.json and to the front end, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/settings.hpp"

namespace mondrel::settings {
namespace {

// The first eight members of the default settings.json, written by hand.
const char* const kPrettyHead = R"({
  "schema": 8,
  "profile": {
    "name": "",
    "aliases": [],
    "role": "",
    "org": ""
  },
  "dictation": {
    "hotkey": "Ctrl+Space",
    "paste_last_hotkey": "Alt+Shift+V",
    "hands_free": "off",
    "hands_free_hotkey": "Ctrl+Shift+Space",
    "insert_method": "paste",
    "paste_keys": "ctrl_v",
    "restore_clipboard": true,
    "restore_delay_ms": 400,
    "trailing_space": true,
    "auto_capitalize": false,
    "hands_free_cap_secs": 600,
    "language": "en"
  },
  "audio": {
    "input_device": null,
    "keep_mic_ready": false,
    "sounds": true,
    "sound_volume": 0.5
  },
  "speech": {
    "primary": "groq",
    "fallback": "deepgram",
    "timeout_ms": 4000,
    "providers": {
      "deepgram": {
        "model": "nova-3"
      },
      "groq": {
        "model": "whisper-large-v3-turbo"
      }
    },
    "custom": [],
    "use_gpu": true,
    "gpu_card": null
  },
  "recordings": {
    "save": true,
    "folder": "",
    "keep_days": 7,
    "notes_keep_days": 30,
    "notice_pending": false
  },
  "llm": {
    "active": null,
    "providers": {},
    "custom": []
  },
  "enhance": {
    "enabled": false,
    "style": "light",
    "instructions": "",
    "timeout_ms": 1500
  })";

const char* const kCompactHead =
    R"({"schema":8,"profile":{"name":"","aliases":[],"role":"","org":""},)"
    R"("dictation":{"hotkey":"Ctrl+Space","paste_last_hotkey":"Alt+Shift+V","hands_free":"off",)"
    R"("hands_free_hotkey":"Ctrl+Shift+Space","insert_method":"paste","paste_keys":"ctrl_v",)"
    R"("restore_clipboard":true,"restore_delay_ms":400,"trailing_space":true,"auto_capitalize":false,)"
    R"("hands_free_cap_secs":600,"language":"en"},)"
    R"("audio":{"input_device":null,"keep_mic_ready":false,"sounds":true,"sound_volume":0.5},)"
    R"("speech":{"primary":"groq","fallback":"deepgram","timeout_ms":4000,)"
    R"("providers":{"deepgram":{"model":"nova-3"},"groq":{"model":"whisper-large-v3-turbo"}},)"
    R"("custom":[],"use_gpu":true,"gpu_card":null},)"
    R"("recordings":{"save":true,"folder":"","keep_days":7,"notes_keep_days":30,"notice_pending":false},)"
    R"("llm":{"active":null,"providers":{},"custom":[]},)"
    R"("enhance":{"enabled":false,"style":"light","instructions":"","timeout_ms":1500})";

TEST(SettingsGolden, DefaultRecordPretty) {
    std::string out = Settings::defaults().to_json(2);
    std::string head = kPrettyHead;
    ASSERT_GE(out.size(), head.size());
    EXPECT_EQ(out.substr(0, head.size()), head);
    // The next member follows on its own line; the text ends with the closing brace.
    EXPECT_EQ(out.substr(head.size(), 4), ",\n  ");
    EXPECT_EQ(out.back(), '}');
    EXPECT_EQ(out.find("\r"), std::string::npos);
}

TEST(SettingsGolden, DefaultRecordCompact) {
    std::string out = Settings::defaults().to_json();
    std::string head = kCompactHead;
    ASSERT_GE(out.size(), head.size());
    EXPECT_EQ(out.substr(0, head.size()), head);
    EXPECT_EQ(out[head.size()], ',');
    EXPECT_EQ(out.find('\n'), std::string::npos);
}

TEST(SettingsGolden, DefaultRecordReadsBackUnchanged) {
    Settings d = Settings::defaults();
    EXPECT_FALSE(d.privacy.first_ping_pending);
    for (int indent : {-1, 2}) {
        auto back = parse(d.to_json(indent));
        ASSERT_TRUE(back.ok()) << back.error().message;
        EXPECT_EQ(*back, d);
    }
}

TEST(SettingsGolden, StringsAreWrittenAsJsonEscapesThem) {
    struct Case {
        std::string value;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"plain ASCII ~!", R"("plain ASCII ~!")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\dir", R"("C:\\dir")"},
        {"tab\there\nnext", R"("tab\there\nnext")"},
        {"bell\x01", R"("bell\u0001")"},
        {"del\x7f", "\"del\x7f\""},
        {"caf\u00e9 \u2192", "\"caf\u00e9 \u2192\""},
        {"bad\xff", "\"bad\uFFFD\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        Settings s = Settings::defaults();
        s.dictionary.vocabulary = {c.value};
        for (int indent : {-1, 2}) {
            const std::string out = s.to_json(indent);
            EXPECT_NE(out.find(indent < 0 ? "\"vocabulary\":[" + c.written + "]" : c.written), std::string::npos) << out;
        }
    }
}

}  // namespace
}  // namespace mondrel::settings
