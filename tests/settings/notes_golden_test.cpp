// The default notes section as written to settings.json, byte for byte, and the built-in template.
#include <gtest/gtest.h>

#include <string>

#include "settings/codec.hpp"
#include "settings/settings.hpp"
#include "settings/templates.hpp"

namespace mondrel::settings {
namespace {

// Written by hand from the notes section's table and the built-in template.
const char* const kDefaultNotes = R"({
  "folder": "",
  "hotkey": "Ctrl+Alt+N",
  "snip_hotkey": null,
  "auto_teams": true,
  "auto_cliq": true,
  "auto_zoom": false,
  "auto_webex": false,
  "auto_slack": false,
  "auto_discord": false,
  "auto_browser": false,
  "other_apps": [],
  "keep_dictation_out": true,
  "mic_device": null,
  "system_audio": true,
  "system_device": null,
  "engine": "deepgram",
  "engine_model": "",
  "diarize": true,
  "engine_check_pending": false,
  "llm": null,
  "llm_model": "",
  "auto_tag": true,
  "template": "meeting-notes",
  "templates": [
    {
      "id": "meeting-notes",
      "name": "Meeting Notes",
      "icon": "notes",
      "description": "Overview, discussion, decisions, action items and open questions.",
      "sections": [
        {
          "heading": "Overview",
          "instruction": "Two or three sentences: what the meeting was for and where it landed."
        },
        {
          "heading": "Key discussion points",
          "instruction": "The main topics, one bullet each, with who raised them."
        },
        {
          "heading": "Decisions",
          "instruction": "Each decision made, one bullet each."
        },
        {
          "heading": "Action items",
          "instruction": "Task · owner · due date. List the user's own items first under \"Yours\"."
        },
        {
          "heading": "Open questions",
          "instruction": "Questions raised and not answered."
        }
      ],
      "rules": "If a section has nothing in the transcript, write \"Not discussed\". Never invent.\nAttribute statements to speakers only when the transcript labels them.\nUse the Dictionary spellings.\nStay professional about people: say what they said, asked, decided or did. No emotional or character labels on named colleagues (\"upset\", \"emotional\", \"difficult\"); quote their words instead.",
      "tags": [],
      "capture_system": true,
      "summarize": true,
      "language": "",
      "instructions": "",
      "builtin": true,
      "branding": {
        "logo": "",
        "logo_dark": "",
        "placement": "left",
        "height": 48,
        "header": "",
        "header_line": "",
        "accent": "",
        "footer": false,
        "footer_text": "Notes prepared with Quevra Voice"
      }
    }
  ],
  "silence_prompt_min": 15,
  "pause_auto_for_lab": true,
  "bar_positions": {},
  "bar_spots": {},
  "mini_fade": false,
  "mini_hint_shown": false,
  "bar_hotkey": "Ctrl+Alt+B",
  "live_transcript": true,
  "live_window": true,
  "live_pin": true,
  "live_geometry": {},
  "live_docked": true,
  "live_dock_size": [
    760,
    560
  ],
  "meeting_names": "on",
  "split_on_title": "log",
  "ended_countdown_secs": 10
})";

TEST(NotesGolden, DefaultSectionPretty) { EXPECT_EQ(to_json(Notes::defaults(), 2), kDefaultNotes); }

TEST(NotesGolden, DefaultSectionInTheFileAfterEnhance) {
    std::string file = Settings::defaults().to_json(2);
    auto at = file.find("\n  },\n  \"notes\": {\n    \"folder\": \"\",\n    \"hotkey\": \"Ctrl+Alt+N\",");
    ASSERT_NE(at, std::string::npos);
    EXPECT_LT(file.find("\"enhance\""), at);
    // The compact copy carries the same section.
    std::string compact = Settings::defaults().to_json();
    EXPECT_NE(compact.find(",\"notes\":" + to_json(Notes::defaults()) + ","), std::string::npos);
}

TEST(NotesGolden, BuiltinTemplateAndRules) {
    EXPECT_EQ(notes::default_rules().size(), 373u);
    EXPECT_EQ(notes::previous_default_rules().size(), 181u);
    EXPECT_EQ(notes::default_rules().rfind(notes::previous_default_rules() + "\n", 0), 0u);
    Template t = notes::default_template();
    EXPECT_EQ(t.id, "meeting-notes");
    ASSERT_EQ(t.sections.size(), 5u);
    EXPECT_EQ(t.sections[3].instruction,
              "Task \xC2\xB7 owner \xC2\xB7 due date. List the user's own items first under \"Yours\".");
    EXPECT_TRUE(t.capture_system && t.summarize && t.builtin);
    EXPECT_EQ(t.branding, Branding{});
    EXPECT_EQ(Notes::defaults().templates, std::vector<Template>{t});
    Template custom = notes::builtin_template("standup", "Stand-up", "bolt", "d", {{"Y", "y"}}, {"team"});
    EXPECT_EQ(custom.rules, notes::default_rules());
    EXPECT_EQ(custom.tags, std::vector<std::string>{"team"});
    EXPECT_TRUE(custom.builtin);
}

}  // namespace
}  // namespace mondrel::settings
