// Reading sections: accepted forms, defaults of missing keys and the exact failure texts.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "settings/codec.hpp"
#include "settings/settings.hpp"

namespace mondrel::settings {
namespace {

Result<Settings> read(const std::string& members) { return parse("{\"schema\": 8, " + members + "}"); }

struct ErrorCase {
    std::string members;
    std::string message;
};

TEST(SettingsReader, MalformedValuesFailWithTheirMessage) {
    const ErrorCase cases[] = {
        {R"("dictation": {"insert_method": "Type"})", "unknown variant `Type`, expected `paste` or `type`"},
        {R"("dictation": {"hands_free": "on"})", "unknown variant `on`, expected one of `off`, `key`, `tap`"},
        {R"("dictation": {"hands_free": {"tap": 1}})", "invalid type: integer `1`, expected unit"},
        {R"("dictation": {"hands_free": {}})", "invalid value: map, expected map with a single key"},
        {R"("dictation": {"hands_free": {"key": null, "tap": null}})", "invalid value: map, expected map with a single key"},
        {R"("dictation": {"hands_free": {"Tap": null}})", "unknown variant `Tap`, expected one of `off`, `key`, `tap`"},
        {R"("dictation": {"hands_free": 2})", "invalid type: integer `2`, expected string or map"},
        {R"("dictation": {"paste_keys": null})", "invalid type: null, expected string or map"},
        {R"("dictation": {"restore_delay_ms": 400.0})", "invalid type: floating point `400.0`, expected u32"},
        {R"("dictation": {"restore_delay_ms": 400.5})", "invalid type: floating point `400.5`, expected u32"},
        {R"("dictation": {"restore_delay_ms": 4e2})", "invalid type: floating point `400.0`, expected u32"},
        {R"("dictation": {"restore_delay_ms": -1})", "invalid value: integer `-1`, expected u32"},
        {R"("dictation": {"restore_delay_ms": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"("dictation": {"hands_free_cap_secs": -1})", "invalid value: integer `-1`, expected u32"},
        {R"("dictation": {"hotkey": null})", "invalid type: null, expected a string"},
        {R"("dictation": {"trailing_space": "yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"("dictation": "Ctrl+Space")", "invalid type: string \"Ctrl+Space\", expected struct Dictation"},
        // Two bad values: the first in byte order of the keys names the failure.
        {R"("dictation": {"trailing_space": "yes", "hotkey": 5})", "invalid type: integer `5`, expected a string"},
        {R"("dictation": {"hotkey": 5}, "audio": {"sounds": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"("audio": {"sound_volume": true})", "invalid type: boolean `true`, expected f32"},
        {R"("audio": {"sound_volume": "0.5"})", "invalid type: string \"0.5\", expected f32"},
        {R"("audio": {"sound_volume": 1e39})", "invalid value: floating point `1e39`, expected f32"},
        {R"("audio": {"sound_volume": -1e39})", "invalid value: floating point `-1e39`, expected f32"},
        {R"("audio": {"input_device": 3})", "invalid type: integer `3`, expected a string"},
        {R"("audio": null)", "invalid type: null, expected struct Audio"},
        {R"("profile": {"aliases": 5})", "invalid type: integer `5`, expected a sequence"},
        {R"("profile": {"aliases": ["Al", 1]})", "invalid type: integer `1`, expected a string"},
        {R"("profile": ["a", [], "b", "c", "d"])", "invalid length 5, expected fewer elements in array"},
        {R"("speech": {"providers": "groq"})", "invalid type: string \"groq\", expected a map"},
        {R"("speech": {"providers": {"groq": "x"}})", "invalid type: string \"x\", expected struct ProviderConfig"},
        {R"("speech": {"providers": {"groq": ["a", "b"]}})", "invalid length 2, expected fewer elements in array"},
        {R"("speech": {"custom": {}})", "invalid type: map, expected a sequence"},
        {R"("speech": {"custom": [{"id": "custom-1"}, 4]})", "invalid type: integer `4`, expected struct CustomProvider"},
        {R"("speech": {"gpu_card": {"luid": "1a2b"}})", "missing field `name`"},
        {R"("speech": {"gpu_card": {"name": "Card"}})", "missing field `luid`"},
        {R"("speech": {"gpu_card": ["1a2b"]})", "invalid length 1, expected struct GpuCardChoice with 2 elements"},
        {R"("speech": {"gpu_card": ["1a2b", "Card", "x"]})", "invalid length 3, expected fewer elements in array"},
        {R"("speech": {"primary": null})", "invalid type: null, expected a string"},
        {R"("speech": {"timeout_ms": 4000.5})", "invalid type: floating point `4000.5`, expected u32"},
        {R"("recordings": {"keep_days": -1})", "invalid value: integer `-1`, expected u32"},
        {R"("recordings": [true, "x", 1, 2, false, 6])", "invalid length 6, expected fewer elements in array"},
        {R"("recordings": {"save": null})", "invalid type: null, expected a boolean"},
        {R"("llm": {"active": 1})", "invalid type: integer `1`, expected a string"},
        {R"("enhance": {"style": "Formal"})", "unknown variant `Formal`, expected `light` or `formal`"},
        {R"("enhance": {"timeout_ms": 2.5})", "invalid type: floating point `2.5`, expected u32"},
    };
    for (const auto& c : cases) {
        auto r = read(c.members);
        ASSERT_FALSE(r.ok()) << c.members;
        EXPECT_EQ(r.error().message, c.message) << c.members;
    }
}

// A failure inside a record written as an array comes first; the too-long check follows.
TEST(SettingsReader, ArrayFormChecksValuesBeforeLength) {
    auto r = read(R"("profile": ["a", [], "b", 5, "d"])");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "invalid type: integer `5`, expected a string");
}

struct ValueCase {
    std::string members;
    std::function<void(const Settings&)> check;
};

TEST(SettingsReader, AcceptedFormsAndDefaults) {
    const ValueCase cases[] = {
        {R"("dictation": {"hotkey": "F9"})",
         [](const Settings& s) {
             Dictation want;
             want.hotkey = "F9";
             EXPECT_EQ(s.dictation, want);
             EXPECT_EQ(s.audio, Audio{});
             EXPECT_EQ(s.speech, Speech::defaults());
         }},
        {R"("dictation": {})", [](const Settings& s) { EXPECT_EQ(s.dictation, Dictation::defaults()); }},
        {R"("dictation": {"hands_free": {"tap": null}})",
         [](const Settings& s) { EXPECT_EQ(s.dictation.hands_free, HandsFreeMode::Tap); }},
        {R"("dictation": {"hands_free": "key", "insert_method": "type", "paste_keys": {"shift_insert": null}})",
         [](const Settings& s) {
             EXPECT_EQ(s.dictation.hands_free, HandsFreeMode::Key);
             EXPECT_EQ(s.dictation.insert_method, InsertMethod::Type);
             EXPECT_EQ(s.dictation.paste_keys, PasteKeys::ShiftInsert);
         }},
        {R"("dictation": {"restore_delay_ms": 0, "hands_free_cap_secs": 4294967295})",
         [](const Settings& s) {
             EXPECT_EQ(s.dictation.restore_delay_ms, 0u);
             EXPECT_EQ(s.dictation.hands_free_cap_secs, 4294967295u);
         }},
        {R"("dictation": {"paste_last_hotkey": null, "hands_free_hotkey": ""})",
         [](const Settings& s) {
             EXPECT_EQ(s.dictation.paste_last_hotkey, std::nullopt);
             EXPECT_EQ(s.dictation.hands_free_hotkey, std::optional<std::string>(""));
         }},
        {R"("dictation": {"hotkey": "A", "hotkey": "B"})",
         [](const Settings& s) { EXPECT_EQ(s.dictation.hotkey, "B"); }},
        {R"("dictation": {"shout": {"deep": [1, null]}, "language": "auto"})",
         [](const Settings& s) { EXPECT_EQ(s.dictation.language, "auto"); }},
        {R"("dictation": ["F9", null, "tap"])",
         [](const Settings& s) {
             EXPECT_EQ(s.dictation.hotkey, "F9");
             EXPECT_EQ(s.dictation.paste_last_hotkey, std::nullopt);
             EXPECT_EQ(s.dictation.hands_free, HandsFreeMode::Tap);
             EXPECT_EQ(s.dictation.language, "en");
         }},
        {R"("audio": {})", [](const Settings& s) { EXPECT_EQ(s.audio, Audio::defaults()); }},
        {R"("audio": {"sound_volume": 1, "input_device": "pulse:mic"})",
         [](const Settings& s) {
             EXPECT_EQ(s.audio.sound_volume, 1.0f);
             EXPECT_EQ(s.audio.input_device, std::optional<std::string>("pulse:mic"));
         }},
        {R"("audio": {"sound_volume": 7})", [](const Settings& s) { EXPECT_EQ(s.audio.sound_volume, 7.0f); }},
        {R"("profile": {})", [](const Settings& s) { EXPECT_EQ(s.profile, Profile{}); }},
        {R"("profile": ["Ann Lee"])",
         [](const Settings& s) {
             EXPECT_EQ(s.profile.name, "Ann Lee");
             EXPECT_TRUE(s.profile.aliases.empty());
         }},
        {R"("profile": {"aliases": ["Annie", "A."], "org": "Ops", "team": 4})",
         [](const Settings& s) {
             EXPECT_EQ(s.profile.aliases, (std::vector<std::string>{"Annie", "A."}));
             EXPECT_EQ(s.profile.org, "Ops");
         }},
        {R"("speech": {})", [](const Settings& s) { EXPECT_EQ(s.speech, Speech::defaults()); }},
        {R"("speech": {"providers": {}, "fallback": null})",
         [](const Settings& s) {
             EXPECT_TRUE(s.speech.providers.empty());
             EXPECT_EQ(s.speech.fallback, std::nullopt);
             EXPECT_EQ(s.speech.primary, "groq");
         }},
        {R"("speech": {"providers": {"groq": {}, "openai": ["gpt-4o-transcribe"]}})",
         [](const Settings& s) {
             Providers want{{"groq", {""}}, {"openai", {"gpt-4o-transcribe"}}};
             EXPECT_EQ(s.speech.providers, want);
         }},
        {R"("speech": {"custom": [{"id": "custom-1", "extra": true}]})",
         [](const Settings& s) {
             ASSERT_EQ(s.speech.custom.size(), 1u);
             EXPECT_EQ(s.speech.custom[0], (CustomProvider{"custom-1", "", "", "", ""}));
         }},
        {R"("speech": {"gpu_card": ["1a2b", "Card"]})",
         [](const Settings& s) { EXPECT_EQ(s.speech.gpu_card, (GpuCardChoice{"1a2b", "Card"})); }},
        {R"("speech": {"gpu_card": {"name": "Card", "luid": "0x1", "bus": 1}})",
         [](const Settings& s) { EXPECT_EQ(s.speech.gpu_card, (GpuCardChoice{"0x1", "Card"})); }},
        {R"("speech": {"gpu_card": null, "timeout_ms": 0, "primary": ""})",
         [](const Settings& s) {
             EXPECT_EQ(s.speech.gpu_card, std::nullopt);
             EXPECT_EQ(s.speech.timeout_ms, 0u);
             EXPECT_EQ(s.speech.primary, "");
         }},
        {R"("recordings": {})", [](const Settings& s) { EXPECT_EQ(s.recordings, Recordings{}); }},
        {R"("recordings": [false, "x"])",
         [](const Settings& s) {
             EXPECT_FALSE(s.recordings.save);
             EXPECT_EQ(s.recordings.folder, "x");
             EXPECT_EQ(s.recordings.keep_days, 7u);
             EXPECT_EQ(s.recordings.notes_keep_days, 30u);
         }},
        {R"("llm": {})", [](const Settings& s) { EXPECT_EQ(s.llm, Llm{}); }},
        {R"("enhance": {"style": "formal"})", [](const Settings& s) { EXPECT_EQ(s.enhance.style, EnhanceStyle::Formal); }},
        {R"("enhance": {"style": {"light": null}, "timeout_ms": 3000})",
         [](const Settings& s) {
             EXPECT_EQ(s.enhance.style, EnhanceStyle::Light);
             EXPECT_EQ(s.enhance.timeout_ms, 3000u);
         }},
        {R"("future_section": {"a": 1}, "privacy": {"first_ping_pending": true})",
         [](const Settings& s) { EXPECT_TRUE(s.privacy.first_ping_pending); }},
    };
    for (const auto& c : cases) {
        auto r = read(c.members);
        ASSERT_TRUE(r.ok()) << c.members << ": " << r.error().message;
        SCOPED_TRACE(c.members);
        c.check(*r);
    }
}

// What is read comes back out in the file's form: nulls kept, maps sorted, every key present,
// unknown keys gone, numbers in their shortest form.
TEST(SettingsReader, ReadValuesAreWrittenBackInTheirForm) {
    struct Case {
        std::string members;
        std::string written;  // must appear in the compact copy
    };
    const Case cases[] = {
        {R"("dictation": {"paste_last_hotkey": null})", R"("paste_last_hotkey":null,)"},
        {R"("dictation": {"language": "de", "volume": 3})", R"("hands_free_cap_secs":600,"language":"de"},"audio")"},
        {R"("audio": {"sound_volume": 1})", R"("sound_volume":1.0})"},
        {R"("audio": {"sound_volume": 0.05})", R"("sound_volume":0.05})"},
        {R"("audio": {"sound_volume": 0.1})", R"("sound_volume":0.1})"},
        {R"("speech": {"providers": {"groq": {"model": "a"}, "deepgram": {"model": "b"}}})",
         R"("providers":{"deepgram":{"model":"b"},"groq":{"model":"a"}})"},
        {R"("speech": {"providers": {}})", R"("providers":{},"custom":[])"},
        {R"("speech": {"fallback": null})", R"("fallback":null,)"},
        {R"("speech": {"custom": [{"id": "custom-1", "x": 1}]})",
         R"("custom":[{"id":"custom-1","name":"","base_url":"","model":"","header":""}])"},
        {R"("speech": {"gpu_card": {"name": "N", "luid": "L"}})", R"("gpu_card":{"luid":"L","name":"N"}})"},
        {R"("llm": {})", R"("llm":{"active":null,"providers":{},"custom":[]})"},
        {R"("enhance": {"style": "formal"})", R"("style":"formal")"},
        {R"("profile": {"name": "Zoë \"Z\" \\ Ünal", "nick": "z"})",
         "\"profile\":{\"name\":\"Zoë \\\"Z\\\" \\\\ Ünal\",\"aliases\":[],\"role\":\"\",\"org\":\"\"}"},
    };
    for (const auto& c : cases) {
        auto r = read(c.members);
        ASSERT_TRUE(r.ok()) << c.members << ": " << r.error().message;
        std::string out = r->to_json();
        EXPECT_NE(out.find(c.written), std::string::npos) << c.members << "\n" << out;
        EXPECT_EQ(out.find("volume\":3"), std::string::npos);
        // The written copy reads back to the same record.
        auto again = parse(out);
        ASSERT_TRUE(again.ok()) << again.error().message;
        EXPECT_EQ(*again, *r) << c.members;
    }
}

// The record readers are usable on their own (the front end's save request, provider drafts).
TEST(SettingsReader, RecordCodecsStandAlone) {
    auto gpu = Codec<std::optional<GpuCardChoice>>::read(Json(nullptr));
    ASSERT_TRUE(gpu.ok());
    EXPECT_EQ(*gpu, std::nullopt);
    auto custom = Codec<CustomProvider>::read(Json::array({"llm-custom-2", "Local"}));
    ASSERT_TRUE(custom.ok());
    EXPECT_EQ(*custom, (CustomProvider{"llm-custom-2", "Local", "", "", ""}));
    auto providers = read_providers(Json::parse(R"({"b": ["m2"], "a": {"model": "m1"}})"));
    ASSERT_TRUE(providers.ok());
    EXPECT_EQ(to_json(*providers), R"({"a":{"model":"m1"},"b":{"model":"m2"}})");
    auto not_list = read_custom_list(Json("x"));
    ASSERT_FALSE(not_list.ok());
    EXPECT_EQ(not_list.error().message, "invalid type: string \"x\", expected a sequence");
    EXPECT_EQ(to_json(Speech::defaults().providers, 2),
              "{\n  \"deepgram\": {\n    \"model\": \"nova-3\"\n  },\n  \"groq\": {\n    \"model\": \"whisper-large-v3-turbo\"\n  }\n}");
    auto fixed = Codec<std::array<uint32_t, 2>>::read(Json::array({760}));
    ASSERT_FALSE(fixed.ok());
    EXPECT_EQ(fixed.error().message, "invalid length 1, expected an array of length 2");
    auto fixed_type = Codec<std::array<uint32_t, 2>>::read(Json::object());
    ASSERT_FALSE(fixed_type.ok());
    EXPECT_EQ(fixed_type.error().message, "invalid type: map, expected an array of length 2");
}

}  // namespace
}  // namespace mondrel::settings
