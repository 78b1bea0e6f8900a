#pragma once
// The settings record: every user preference in one typed value, kept in settings.json in the
// data folder. Sections are plain records; the declared field tables (codec.hpp) turn each one
// into JSON and back, so one writer serves the file (indented) and the front end (compact) and
// one reader serves settings.json and the front end's save request.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace mondrel {
class Clock;
}

namespace mondrel::settings {

template <class R>
struct Record;  // the declared field table of a record (codec.hpp)

// Files written by this version carry this schema number.
inline constexpr uint32_t kSchema = 8;

enum class HandsFreeMode { Off, Key, Tap };
enum class InsertMethod { Paste, Type };
enum class PasteKeys { CtrlV, ShiftInsert };
enum class EnhanceStyle { Light, Formal };

// Who the user is.
struct Profile {
    std::string name;
    std::vector<std::string> aliases;
    std::string role;
    std::string org;

    static Profile defaults() { return {}; }
    static const Record<Profile>& record();
    bool operator==(const Profile&) const = default;
};

// How dictation starts and how its text reaches the target window.
struct Dictation {
    std::string hotkey = "Ctrl+Space";
    std::optional<std::string> paste_last_hotkey = "Alt+Shift+V";
    HandsFreeMode hands_free = HandsFreeMode::Off;
    std::optional<std::string> hands_free_hotkey = "Ctrl+Shift+Space";
    InsertMethod insert_method = InsertMethod::Paste;
    PasteKeys paste_keys = PasteKeys::CtrlV;
    bool restore_clipboard = true;
    uint32_t restore_delay_ms = 400;
    bool trailing_space = true;
    bool auto_capitalize = false;
    uint32_t hands_free_cap_secs = 600;
    std::string language = "en";

    static Dictation defaults() { return {}; }
    static const Record<Dictation>& record();
    bool operator==(const Dictation&) const = default;
};

// Microphone choice and feedback tones.
struct Audio {
    std::optional<std::string> input_device;  // none: the system default input
    bool keep_mic_ready = false;
    bool sounds = true;
    float sound_volume = 0.5f;

    static Audio defaults() { return {}; }
    static const Record<Audio>& record();
    bool operator==(const Audio&) const = default;
};

// The model chosen for one provider (speech and language models alike).
struct ProviderConfig {
    std::string model;

    static const Record<ProviderConfig>& record();
    bool operator==(const ProviderConfig&) const = default;
};

// A user-added OpenAI-compatible endpoint. Its API key and header value live in the keyring
// under `id` and `id` + "#header"; only the header's name is kept here.
struct CustomProvider {
    std::string id;
    std::string name;
    std::string base_url;
    std::string model;
    std::string header;

    static const Record<CustomProvider>& record();
    bool operator==(const CustomProvider&) const = default;
};

// The graphics card chosen for local models. Both keys are required when reading.
struct GpuCardChoice {
    std::string luid;
    std::string name;

    static const Record<GpuCardChoice>& record();
    bool operator==(const GpuCardChoice&) const = default;
};

using Providers = std::map<std::string, ProviderConfig>;  // kept in byte order of the ids

struct Speech {
    std::string primary = "groq";
    std::optional<std::string> fallback = "deepgram";
    uint32_t timeout_ms = 4000;
    Providers providers = {{"deepgram", {"nova-3"}}, {"groq", {"whisper-large-v3-turbo"}}};
    std::vector<CustomProvider> custom;
    bool use_gpu = true;
    std::optional<GpuCardChoice> gpu_card;

    static Speech defaults() { return {}; }
    static const Record<Speech>& record();
    bool operator==(const Speech&) const = default;
};

struct Recordings {
    bool save = true;
    std::string folder;  // empty: the default audio folder
    uint32_t keep_days = 7;
    uint32_t notes_keep_days = 30;
    bool notice_pending = false;

    static Recordings defaults() { return {}; }
    static const Record<Recordings>& record();
    bool operator==(const Recordings&) const = default;
};

struct Llm {
    std::optional<std::string> active;
    Providers providers;
    std::vector<CustomProvider> custom;

    static Llm defaults() { return {}; }
    static const Record<Llm>& record();
    bool operator==(const Llm&) const = default;
};

struct Enhance {
    bool enabled = false;
    EnhanceStyle style = EnhanceStyle::Light;
    std::string instructions;
    uint32_t timeout_ms = 1500;

    static Enhance defaults() { return {}; }
    static const Record<Enhance>& record();
    bool operator==(const Enhance&) const = default;
};

// The privacy section. Its other keys join with the usage-count settings.
struct Privacy {
    bool first_ping_pending = false;

    static Privacy defaults() { return {}; }
    static const Record<Privacy>& record();
    bool operator==(const Privacy&) const = default;
};

// The whole record. Member order is the order of settings.json.
struct Settings {
    uint32_t schema = kSchema;
    Profile profile;
    Dictation dictation;
    Audio audio;
    Speech speech;
    Recordings recordings;
    Llm llm;
    Enhance enhance;
    Privacy privacy;

    // The record a first start begins with.
    static Settings defaults();
    // The record as JSON text: indent < 0 compact (the front end's copy), else pretty with that
    // many spaces per level and no final line feed (the file uses 2).
    std::string to_json(int indent = -1) const;
    // Reads a parsed JSON value (after migration). Missing keys take their defaults, unknown
    // keys are ignored, the first malformed value (in byte order of the keys) fails the whole.
    static Result<Settings> from_value(const nlohmann::json& v);

    static const Record<Settings>& record();
    bool operator==(const Settings&) const = default;
};

// Upgrades the JSON tree of a settings file to the current schema, step by step.
nlohmann::json migrate(nlohmann::json v);

// The bytes of a settings file to a record: JSON text (a repeated key counts once, the last
// wins), migration, typed reading, then the repairs of built-in templates. Syntax errors name
// their line and column.
Result<Settings> parse(std::string_view bytes);

// Writes the record to <dir>/settings.json: creates the folder, refreshes settings.json.bak from
// the current file when that still parses, writes settings.json.tmp and renames it over
// settings.json. Errors read "<system message> (os error N)". Takes no lock; logs nothing.
Status save(const std::filesystem::path& dir, const Settings& s);

// The settings the program starts with; never fails. A missing file gives the defaults (with
// privacy.first_ping_pending set); a damaged or unreadable one is moved aside as
// settings.json.bad-<secs> and replaced by settings.json.bak or the defaults, with a notice.
Settings load(const std::filesystem::path& dir);
Settings load(const std::filesystem::path& dir, Clock& clock);

// File names in the data folder.
inline constexpr const char* kFileName = "settings.json";
inline constexpr const char* kTmpName = "settings.json.tmp";
inline constexpr const char* kBakName = "settings.json.bak";
inline constexpr const char* kBadPrefix = "settings.json.bad-";

}  // namespace mondrel::settings
