// Reading the notes section: its own keys, the window placement values and the note templates.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/clock.hpp"
#include "settings/codec.hpp"
#include "settings/settings.hpp"
#include "settings/templates.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::settings {
namespace {

Result<Settings> read_notes(const std::string& notes) { return parse("{\"schema\": 8, \"notes\": " + notes + "}"); }

struct ErrorCase {
    std::string notes;
    std::string message;
};

TEST(NotesReader, MalformedValuesFailTheWholeSettings) {
    const ErrorCase cases[] = {
        {"5", "invalid type: integer `5`, expected struct Notes"},
        {R"({"engine": null})", "invalid type: null, expected a string"},
        {R"({"auto_zoom": "true"})", "invalid type: string \"true\", expected a boolean"},
        {R"({"silence_prompt_min": 2.5})", "invalid type: floating point `2.5`, expected u32"},
        {R"({"silence_prompt_min": -1})", "invalid value: integer `-1`, expected u32"},
        {R"({"other_apps": [["zoom", "Zoom", "x"]]})", "invalid length 3, expected fewer elements in array"},
        {R"({"other_apps": [5]})", "invalid type: integer `5`, expected struct OtherApp"},
        {R"({"other_apps": {}})", "invalid type: map, expected a sequence"},
        {R"({"meeting_names": null})", "invalid type: null, expected a string"},
        // Window placements.
        {R"({"bar_positions": {"k": [1, 2, 3]}})", "invalid length 3, expected fewer elements in array"},
        {R"({"bar_positions": {"k": [1]}})", "invalid length 1, expected an array of length 2"},
        {R"({"bar_positions": {"k": [1, 2147483648]}})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"bar_positions": {"k": {"x": 1}}})", "invalid type: map, expected an array of length 2"},
        {R"({"bar_positions": []})", "invalid type: sequence, expected a map"},
        {R"({"live_geometry": {"HDMI-1": {}}})", "invalid type: map, expected an array of length 4"},
        {R"({"live_geometry": {"HDMI-1": [1, 2, 3]}})", "invalid length 3, expected an array of length 4"},
        {R"({"live_geometry": {"HDMI-1": [1, 2, 3, 4.5]}})", "invalid type: floating point `4.5`, expected i32"},
        {R"({"bar_spots": {"k": {"bar": {"x": 1, "y": 2}}}})", "missing field `side`"},
        {R"({"bar_spots": {"k": {"bar": {"side": "left"}}}})", "missing field `x`"},
        {R"({"bar_spots": {"k": {"bar": {"x": 1, "side": "left"}}}})", "missing field `y`"},
        {R"({"bar_spots": {"k": {"bar": [10, 20]}}})", "invalid length 2, expected struct Spot with 3 elements"},
        {R"({"bar_spots": {"k": {"bar": [10, 20, "left", 4]}}})", "invalid length 4, expected fewer elements in array"},
        {R"({"bar_spots": {"k": {"bar": {"x": 1, "y": 2, "side": "up"}}}})", "unknown variant `up`, expected `left` or `right`"},
        {R"({"bar_spots": {"k": {"mini": {"x": 2147483648, "y": 2, "side": "left"}}}})",
         "invalid value: integer `2147483648`, expected i32"},
        {R"({"bar_spots": {"k": {"mini": 5}}})", "invalid type: integer `5`, expected struct Spot"},
        {R"({"bar_spots": {"k": 5}})", "invalid type: integer `5`, expected struct BarSpots"},
        {R"({"bar_spots": {"k": [null, null, null]}})", "invalid length 3, expected fewer elements in array"},
        {R"({"live_dock_size": [-1, 500]})", "invalid value: integer `-1`, expected u32"},
        {R"({"live_dock_size": [760, -1]})", "invalid value: integer `-1`, expected u32"},
        {R"({"live_dock_size": [760]})", "invalid length 1, expected an array of length 2"},
        {R"({"live_dock_size": null})", "invalid type: null, expected an array of length 2"},
        // Templates.
        {R"({"templates": null})", "invalid type: null, expected a sequence"},
        {R"({"templates": [5]})", "invalid type: integer `5`, expected struct Template"},
        {R"({"templates": [{"name": null}]})", "invalid type: null, expected a string"},
        {R"({"templates": [{"sections": null}]})", "invalid type: null, expected a sequence"},
        {R"({"templates": [{"sections": [5]}]})", "invalid type: integer `5`, expected struct TemplateSection"},
        {R"({"templates": [{"sections": [["h", "i", "x"]]}]})", "invalid length 3, expected fewer elements in array"},
        {R"({"templates": [{"tags": "x"}]})", "invalid type: string \"x\", expected a sequence"},
        {R"({"templates": [{"tags": ["a", 1]}]})", "invalid type: integer `1`, expected a string"},
        {R"({"templates": [{"branding": null}]})", "invalid type: null, expected struct Branding"},
        {R"({"templates": [{"branding": {"height": 48.0}}]})", "invalid type: floating point `48.0`, expected u32"},
        {R"({"templates": [{"branding": {"height": 1.5}}]})", "invalid type: floating point `1.5`, expected u32"},
        {R"({"templates": [{"branding": {"height": 4294967296}}]})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"templates": [{"branding": {"height": -1}}]})", "invalid value: integer `-1`, expected u32"},
        {R"({"templates": [{"branding": {"footer": "yes"}}]})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"templates": [{"branding": ["", "", "left", 48, "", "", "", false, "", 10]}]})",
         "invalid length 10, expected fewer elements in array"},
        {R"({"templates": [["a", "b", "c", "d", [], "r", [], true, true, "", "", true, {}, "x"]]})",
         "invalid length 14, expected fewer elements in array"},
        {R"({"templates": [{"id": "a"}, {"id": "b", "summarize": "yes"}, {"id": "c"}]})",
         "invalid type: string \"yes\", expected a boolean"},
    };
    for (const auto& c : cases) {
        auto r = read_notes(c.notes);
        ASSERT_FALSE(r.ok()) << c.notes;
        EXPECT_EQ(r.error().message, c.message) << c.notes;
    }
}

struct ValueCase {
    std::string notes;
    std::function<void(const Notes&)> check;
};

TEST(NotesReader, AcceptedFormsAndDefaults) {
    const ValueCase cases[] = {
        {"{}", [](const Notes& n) { EXPECT_EQ(n, Notes::defaults()); }},
        {R"({"hotkey": null, "bar_hotkey": null})",
         [](const Notes& n) {
             EXPECT_EQ(n.hotkey, std::nullopt);
             EXPECT_EQ(n.bar_hotkey, std::nullopt);
         }},
        {R"({"hotkey": "", "snip_hotkey": "Ctrl+Alt+S"})",
         [](const Notes& n) {
             EXPECT_EQ(n.hotkey, std::optional<std::string>(""));
             EXPECT_EQ(n.snip_hotkey, std::optional<std::string>("Ctrl+Alt+S"));
             EXPECT_EQ(n.bar_hotkey, std::optional<std::string>("Ctrl+Alt+B"));
         }},
        {R"({"silence_prompt_min": 0, "ended_countdown_secs": 1000, "split_on_title": "maybe", "meeting_names": ""})",
         [](const Notes& n) {
             EXPECT_EQ(n.silence_prompt_min, 0u);
             EXPECT_EQ(n.ended_countdown_secs, 1000u);
             EXPECT_EQ(n.split_on_title, "maybe");
             EXPECT_EQ(n.meeting_names, "");
         }},
        {R"({"other_apps": [["zoom.exe", "Zoom"], {"exe": "zoom.exe", "name": "Zoom"}, {"exe": "x"}, []]})",
         [](const Notes& n) {
             std::vector<OtherApp> want{{"zoom.exe", "Zoom"}, {"zoom.exe", "Zoom"}, {"x", ""}, {"", ""}};
             EXPECT_EQ(n.other_apps, want);
         }},
        {R"(["/x"])",
         [](const Notes& n) {
             Notes want;
             want.folder = "/x";
             EXPECT_EQ(n, want);
         }},
        {R"({"Folder": "/y", "FOLDER": 5})", [](const Notes& n) { EXPECT_EQ(n.folder, ""); }},
        {R"({"templates": []})", [](const Notes& n) { EXPECT_TRUE(n.templates.empty()); }},
        {R"({"templates": [{}]})",
         [](const Notes& n) {
             ASSERT_EQ(n.templates.size(), 1u);
             EXPECT_EQ(n.templates[0], Template{});
             EXPECT_EQ(n.templates[0].branding.placement, "left");
             EXPECT_EQ(n.templates[0].branding.height, 48u);
             EXPECT_EQ(n.templates[0].branding.footer_text, "Notes prepared with Quevra Voice");
         }},
        {R"({"templates": [["id", "Name"], {"id": "x", "Name": "ignored", "branding": {"footer_text": "", "placement": "", "height": 0, "colour": "red"}}]})",
         [](const Notes& n) {
             ASSERT_EQ(n.templates.size(), 2u);
             EXPECT_EQ(n.templates[0].id, "id");
             EXPECT_EQ(n.templates[0].name, "Name");
             EXPECT_FALSE(n.templates[0].summarize);
             EXPECT_EQ(n.templates[1].name, "");
             EXPECT_EQ(n.templates[1].branding.footer_text, "");
             EXPECT_EQ(n.templates[1].branding.placement, "");
             EXPECT_EQ(n.templates[1].branding.height, 0u);
         }},
        {R"({"templates": [{"id": "a", "id": "b", "branding": {"logo": "../x/y.png", "logo_dark": "a\\b.svg"}}]})",
         [](const Notes& n) {
             ASSERT_EQ(n.templates.size(), 1u);
             EXPECT_EQ(n.templates[0].id, "b");  // a repeated key in the file: the last one wins
             EXPECT_EQ(n.templates[0].branding.logo, "../x/y.png");
             EXPECT_EQ(n.templates[0].branding.logo_dark, "a\\b.svg");
         }},
        {R"({"templates": [{"sections": [["H", "I"], {"heading": "H2"}], "tags": ["t1", "t2"]}]})",
         [](const Notes& n) {
             std::vector<TemplateSection> want{{"H", "I"}, {"H2", ""}};
             EXPECT_EQ(n.templates[0].sections, want);
             EXPECT_EQ(n.templates[0].tags, (std::vector<std::string>{"t1", "t2"}));
         }},
        {R"({"live_geometry": {"HDMI-1": [10, -20, 800, 600]}, "live_dock_size": [100, 100]})",
         [](const Notes& n) {
             EXPECT_EQ(n.live_geometry.at("HDMI-1"), (std::array<int32_t, 4>{10, -20, 800, 600}));
             EXPECT_EQ(n.live_dock_size, (std::array<uint32_t, 2>{100, 100}));
         }},
        {R"({"bar_spots": {"k": {}, "j": {"bar": null, "mini": [10, 20, "right"]}, "i": [{"x": -5, "y": 7, "side": "left", "z": 1}]}})",
         [](const Notes& n) {
             EXPECT_EQ(n.bar_spots.at("k"), BarSpots{});
             EXPECT_EQ(n.bar_spots.at("j").mini, (Spot{10, 20, SpotSide::Right}));
             EXPECT_EQ(n.bar_spots.at("i").bar, (Spot{-5, 7, SpotSide::Left}));
         }},
    };
    for (const auto& c : cases) {
        auto r = read_notes(c.notes);
        ASSERT_TRUE(r.ok()) << c.notes << ": " << r.error().message;
        SCOPED_TRACE(c.notes);
        c.check(r->notes);
    }
    // A notes section without "templates" gets the built-in template; the key order of the
    // file does not matter.
    auto r = read_notes(R"({"template": "x"})");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->notes.templates, std::vector<Template>{notes::default_template()});
}

TEST(NotesReader, WrittenBackInTheirForm) {
    struct Case {
        std::string notes;
        std::string written;  // appears in the compact copy
    };
    const Case cases[] = {
        {R"({"hotkey": null})", R"("hotkey":null,"snip_hotkey":null,)"},
        {R"({"bar_spots": {"k": {}}})", R"("bar_spots":{"k":{"bar":null,"mini":null}})"},
        {R"({"bar_spots": {"b": {}, "a": {"bar": [1, -2, "right"]}}})",
         R"("bar_spots":{"a":{"bar":{"x":1,"y":-2,"side":"right"},"mini":null},"b":{"bar":null,"mini":null}})"},
        {R"({"bar_positions": {"z": [3, -4], "y": [0, 0]}})", R"("bar_positions":{"y":[0,0],"z":[3,-4]})"},
        {R"({"live_geometry": {"HDMI-1": [10, -20, 800, 600]}})", R"("live_geometry":{"HDMI-1":[10,-20,800,600]})"},
        {R"({"other_apps": [["a.exe"]]})", R"("other_apps":[{"exe":"a.exe","name":""}])"},
        {R"({"templates": [["id"]]})",
         R"("templates":[{"id":"id","name":"","icon":"","description":"","sections":[],"rules":"","tags":[],)"
         R"("capture_system":false,"summarize":false,"language":"","instructions":"","builtin":false,)"
         R"("branding":{"logo":"","logo_dark":"","placement":"left","height":48,"header":"","header_line":"",)"
         R"("accent":"","footer":false,"footer_text":"Notes prepared with Quevra Voice"}}])"},
    };
    for (const auto& c : cases) {
        auto r = read_notes(c.notes);
        ASSERT_TRUE(r.ok()) << c.notes << ": " << r.error().message;
        std::string out = r->to_json();
        EXPECT_NE(out.find(c.written), std::string::npos) << c.notes << "\n" << out;
        auto again = parse(out);
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(*again, *r);
    }
}

// Built-in templates that still carry the earlier default rules get the current ones when a file
// is read; nothing else is touched, and the front end's copy is never repaired.
TEST(NotesTemplates, BuiltinRulesUpgradeOnLoadOnly) {
    std::string old_crlf;
    for (char c : notes::previous_default_rules()) {
        if (c == '\n') old_crlf += "\r\n";
        else old_crlf += c;
    }
    old_crlf = "\xC2\xA0 " + old_crlf + "\r\n\r\n \xC2\xA0";  // no-break spaces and a trailing blank line
    const std::string edited = notes::previous_default_rules() + "\nMy own rule.";
    Json tree = {{"schema", 8},
                 {"notes",
                  {{"templates",
                    {{{"id", "a"}, {"builtin", true}, {"rules", old_crlf}},
                     {{"id", "b"}, {"builtin", false}, {"rules", old_crlf}},
                     {{"id", "c"}, {"builtin", true}, {"rules", edited}}}}}}};

    testkit::TempDir tmp;
    testkit::write_text(tmp / "settings.json", json::write(tree, 2));
    FakeClock clock;
    Settings loaded = load(tmp.path(), clock);
    ASSERT_EQ(loaded.notes.templates.size(), 3u);
    EXPECT_EQ(loaded.notes.templates[0].rules, notes::default_rules());
    EXPECT_EQ(loaded.notes.templates[1].rules, old_crlf);
    EXPECT_EQ(loaded.notes.templates[2].rules, edited);
    ASSERT_TRUE(save(tmp.path(), loaded).ok());
    auto saved = Json::parse(testkit::read_text(tmp / "settings.json"));
    EXPECT_EQ(saved["notes"]["templates"][0]["rules"], notes::default_rules());
    EXPECT_EQ(saved["notes"]["templates"][1]["rules"], old_crlf);

    auto front_end_copy = Settings::from_value(tree);
    ASSERT_TRUE(front_end_copy.ok());
    EXPECT_EQ(front_end_copy->notes.templates[0].rules, old_crlf);
}

// One bad value deep in the notes section makes the whole file damaged: it goes to recovery and
// nothing of it is kept.
TEST(NotesReader, BadNotesValueSendsTheFileToRecovery) {
    const char* const bad_files[] = {
        R"({"schema": 8, "profile": {"name": "Lost"}, "notes": {"bar_spots": {"k": {"bar": {"x": 1, "y": 2}}}}})",
        R"({"schema": 8, "profile": {"name": "Lost"}, "notes": {"templates": [{"id": "a"}, {"id": "b", "tags": [1]}]}})",
        R"({"schema": 8, "profile": {"name": "Lost"}, "notes": {"templates": {"id": "a"}}})",
        R"({"schema": 8, "profile": {"name": "Lost"}, "notes": {"live_dock_size": [-1, 500]}})",
    };
    for (const char* text : bad_files) {
        testkit::TempDir tmp;
        testkit::write_text(tmp / "settings.json", text);
        testkit::write_text(tmp / "settings.json.bak", R"({"schema": 8, "profile": {"name": "Good"}})");
        FakeClock clock;
        Settings s = load(tmp.path(), clock);
        EXPECT_EQ(s.profile.name, "Good") << text;
        EXPECT_EQ(s.notes, Notes::defaults()) << text;
        EXPECT_EQ(testkit::read_text(tmp / "settings.json.bad-1800000000"), text);
    }
}

TEST(NotesTemplates, NewNoteTemplate) {
    auto t = [](std::string id, std::string name) {
        Template x;
        x.id = std::move(id);
        x.name = std::move(name);
        return x;
    };
    struct Case {
        std::string chosen;
        std::vector<Template> list;
        std::string want_name;
    };
    const Case cases[] = {
        {"a", {t("meeting-notes", "Stored"), t("a", "A")}, "A"},
        {"deleted", {t("x", "X"), t("meeting-notes", "Stored")}, "Stored"},
        {"a", {t("a", "first"), t("a", "second")}, "first"},
        {"A", {t("a", "lower")}, "Meeting Notes"},
        {"a", {}, "Meeting Notes"},
    };
    for (const auto& c : cases) {
        Settings s;
        s.notes.template_id = c.chosen;
        s.notes.templates = c.list;
        Template got = notes::new_note_template(s);
        EXPECT_EQ(got.name, c.want_name) << c.chosen;
        if (c.want_name == "Meeting Notes") {
            EXPECT_EQ(got, notes::default_template());
        }
    }
}

TEST(NotesTemplates, TemplateFromCommandText) {
    struct Case {
        std::string text;
        std::string error;  // empty: reads
    };
    const Case cases[] = {
        {R"({"id": "a", "id": "b"})", "duplicate field `id`"},
        {R"({"id": "a", "branding": {"logo": "x", "logo": "y"}})", "duplicate field `logo`"},
        {R"({"id": "a", "branding": {"height": -1}})", "invalid value: integer `-1`, expected u32"},
        {R"(["a", "B"])", ""},
        {R"({"id": "a", "sections": [{"heading": "H", "instruction": "I"}]})", ""},
    };
    for (const auto& c : cases) {
        auto r = notes::template_from_text(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << c.text;
        } else {
            ASSERT_FALSE(r.ok()) << c.text;
            EXPECT_EQ(r.error().message, c.error) << c.text;
        }
    }
    // Writing and reading a template gives back an equal one.
    Template d = notes::default_template();
    d.tags = {"b", "a"};
    auto back = notes::template_from_text(to_json(d, 2));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, d);
}

}  // namespace
}  // namespace mondrel::settings
