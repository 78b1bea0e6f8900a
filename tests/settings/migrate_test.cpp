// Upgrading older settings files, and what parse makes of whole files.
#include <gtest/gtest.h>

#include <string>

#include "settings/codec.hpp"
#include "settings/settings.hpp"

namespace mondrel::settings {
namespace {

Json j(const std::string& text) { return Json::parse(text); }

TEST(SettingsMigrate, StepsBySchemaNumber) {
    const std::string all_steps_tail =
        R"("recordings": {"save": false, "notice_pending": true},)"
        R"("notes": {"engine_check_pending": true, "ended_countdown_secs": 10, "split_on_title": "log"})";
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"{}", R"({"schema": 8, "dictation": {"hands_free": "key", "hands_free_hotkey": "Ctrl+Shift+Space"},)" + all_steps_tail + "}"},
        {R"({"schema": 1, "dictation": {"hotkey": "ctrl+SHIFT+space", "hands_free": "off"}})",
         R"({"schema": 8, "dictation": {"hotkey": "ctrl+SHIFT+space", "hands_free": "key", "hands_free_hotkey": null},)" +
             all_steps_tail + "}"},
        {R"({"schema": 1, "dictation": {"hotkey": "Ctrl+Space", "hands_free_hotkey": null}})",
         R"({"schema": 8, "dictation": {"hotkey": "Ctrl+Space", "hands_free": "key", "hands_free_hotkey": "Ctrl+Shift+Space"},)" +
             all_steps_tail + "}"},
        {R"({"schema": 1, "dictation": {"hotkey": 5}})",
         R"({"schema": 8, "dictation": {"hotkey": 5, "hands_free": "key", "hands_free_hotkey": "Ctrl+Shift+Space"},)" +
             all_steps_tail + "}"},
        // A section holding something other than an object is left as it is.
        {R"({"schema": 1, "dictation": "x", "notes": 5})",
         R"({"schema": 8, "dictation": "x", "notes": 5, "recordings": {"save": false, "notice_pending": true}})"},
        {R"({"schema": 2})",
         R"({"schema": 8, "recordings": {"save": false, "notice_pending": true}, "notes": {"engine_check_pending": true, "ended_countdown_secs": 10, "split_on_title": "log"}})"},
        {R"({"schema": 2, "recordings": "keep"})",
         R"({"schema": 8, "recordings": "keep", "notes": {"engine_check_pending": true, "ended_countdown_secs": 10, "split_on_title": "log"}})"},
        {R"({"schema": 3})",
         R"({"schema": 8, "notes": {"engine_check_pending": true, "ended_countdown_secs": 10, "split_on_title": "log"}})"},
        {R"({"schema": 6, "notes": {"engine_check_pending": false, "split_on_title": "on"}})",
         R"({"schema": 8, "notes": {"engine_check_pending": true, "ended_countdown_secs": 10, "split_on_title": "on"}})"},
        {R"({"schema": 7, "notes": {"engine_check_pending": false, "ended_countdown_secs": 30, "split_on_title": "on"}})",
         R"({"schema": 8, "notes": {"engine_check_pending": false, "ended_countdown_secs": 30, "split_on_title": "on"}})"},
        {R"({"schema": 7})", R"({"schema": 8, "notes": {"ended_countdown_secs": 10, "split_on_title": "log"}})"},
        {R"({"schema": 8, "dictation": {}})", R"({"schema": 8, "dictation": {}})"},
        {R"({"schema": 9, "notes": 5, "x": [1]})", R"({"schema": 9, "notes": 5, "x": [1]})"},
        {"[1, 2]", "[1, 2]"},
        {"\"text\"", "\"text\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(migrate(j(c.in)), j(c.out)) << c.in;
    }
}

// A schema that is not a non-negative integer counts as 0: every step runs.
TEST(SettingsMigrate, MalformedSchemaCountsAsZero) {
    for (const char* schema : {"\"3\"", "8.0", "-1", "3.5", "null", "true", "{}"}) {
        Json out = migrate(j(std::string("{\"schema\": ") + schema + "}"));
        ASSERT_TRUE(out["schema"].is_number_integer()) << schema;
        EXPECT_EQ(out["schema"].get<int64_t>(), 8) << schema;
        EXPECT_EQ(out["dictation"]["hands_free"], "key") << schema;
        EXPECT_EQ(out["recordings"]["save"], false) << schema;
    }
}

TEST(SettingsParse, EmptyObjectIsAnUpgradedDefaultRecord) {
    auto r = parse("{}");
    ASSERT_TRUE(r.ok()) << r.error().message;
    Settings want = Settings::defaults();
    want.dictation.hands_free = HandsFreeMode::Key;
    want.recordings.save = false;
    want.recordings.notice_pending = true;
    EXPECT_EQ(*r, want);
}

TEST(SettingsParse, SchemaNumber) {
    struct Case {
        std::string text;
        uint32_t schema;
    };
    const Case ok[] = {{R"({"schema": 9})", 9}, {R"({"schema": "8"})", 8}, {R"({"schema": -4})", 8}, {R"({"schema": 8.0})", 8}};
    for (const auto& c : ok) {
        auto r = parse(c.text);
        ASSERT_TRUE(r.ok()) << c.text;
        EXPECT_EQ(r->schema, c.schema) << c.text;
    }
    auto huge = parse(R"({"schema": 99999999999})");
    ASSERT_FALSE(huge.ok());
    EXPECT_EQ(huge.error().message, "invalid value: integer `99999999999`, expected u32");
}

TEST(SettingsParse, BadFilesFail) {
    struct Case {
        std::string text;
        std::string message;  // exact, or a part of it when `exact` is false
        bool exact;
    };
    const Case cases[] = {
        {"{\"schema\": 8,\n  \"profile\": {", "line 2 column", false},
        {"{\n  \"schema\": 8\n} x", "line 3 column", false},
        {"{} {}", "line 1 column", false},
        {"", "line 1 column", false},
        {"{\"profile\": {\"name\": \"\xff\"}}", "line 1 column", false},
        {"[]", "invalid type: sequence, expected struct Settings", true},
        {"[8]", "invalid type: sequence, expected struct Settings", true},
        {"\"settings\"", "invalid type: string \"settings\", expected struct Settings", true},
        {"null", "invalid type: null, expected struct Settings", true},
        {"12", "invalid type: integer `12`, expected struct Settings", true},
        {"true", "invalid type: boolean `true`, expected struct Settings", true},
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        if (c.exact) EXPECT_EQ(r.error().message, c.message) << c.text;
        else EXPECT_NE(r.error().message.find(c.message), std::string::npos) << c.text << ": " << r.error().message;
    }
    EXPECT_TRUE(parse("  {}\n\t ").ok());
}

}  // namespace
}  // namespace mondrel::settings
