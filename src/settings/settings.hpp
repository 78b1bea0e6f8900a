#pragma once
// The settings record: every user preference in one typed value, kept in settings.json in the
// data folder. Sections are plain records; the declared field tables (codec.hpp) turn each one
// into JSON and back, so one writer serves the file (indented) and the front end (compact) and
// one reader serves settings.json and the front end's save request.
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "settings/ask_templates.hpp"
#include "settings/templates.hpp"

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
enum class SpotSide { Left, Right };
enum class UpdateChannel { Dev, Stable };
enum class HomeRange { Days7, Days30, All };
enum class PillPosition { Bottom, Top };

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

// A further program whose use of the microphone counts as a call.
struct OtherApp {
    std::string exe;
    std::string name;

    static const Record<OtherApp>& record();
    bool operator==(const OtherApp&) const = default;
};

// A saved place of the recording bar: x is the anchored edge (the left edge for a left spot,
// one past the right edge for a right spot), y the top. Every key is required when reading.
struct Spot {
    int32_t x = 0;
    int32_t y = 0;
    SpotSide side = SpotSide::Left;

    static const Record<Spot>& record();
    bool operator==(const Spot&) const = default;
};

// The saved places of the full and the collapsed bar for one monitor arrangement.
struct BarSpots {
    std::optional<Spot> bar;
    std::optional<Spot> mini;

    static const Record<BarSpots>& record();
    bool operator==(const BarSpots&) const = default;
};

// Everything about meeting notes.
struct Notes {
    std::string folder;  // empty: the default notes folder
    std::optional<std::string> hotkey = "Ctrl+Alt+N";
    std::optional<std::string> snip_hotkey;
    bool auto_teams = true;
    bool auto_cliq = true;
    bool auto_zoom = false;
    bool auto_webex = false;
    bool auto_slack = false;
    bool auto_discord = false;
    bool auto_browser = false;
    std::vector<OtherApp> other_apps;
    bool keep_dictation_out = true;
    std::optional<std::string> mic_device;
    bool system_audio = true;
    std::optional<std::string> system_device;
    std::string engine = "deepgram";
    std::string engine_model;
    bool diarize = true;
    bool engine_check_pending = false;
    std::optional<std::string> llm;
    std::string llm_model;
    bool auto_tag = true;
    std::string template_id = notes::kBuiltinTemplateId;  // key "template"
    std::vector<Template> templates = {notes::default_template()};
    uint32_t silence_prompt_min = 15;
    bool pause_auto_for_lab = true;
    std::map<std::string, std::array<int32_t, 2>> bar_positions;  // kept as read
    std::map<std::string, BarSpots> bar_spots;                     // by monitor-arrangement key
    bool mini_fade = false;
    bool mini_hint_shown = false;
    std::optional<std::string> bar_hotkey = "Ctrl+Alt+B";
    bool live_transcript = true;
    bool live_window = true;
    bool live_pin = true;
    std::map<std::string, std::array<int32_t, 4>> live_geometry;  // by monitor name: x, y, w, h
    bool live_docked = true;
    std::array<uint32_t, 2> live_dock_size = {760, 560};  // logical pixels
    std::string meeting_names = "on";
    std::string split_on_title = "log";
    uint32_t ended_countdown_secs = 10;

    static Notes defaults() { return {}; }
    static const Record<Notes>& record();
    bool operator==(const Notes&) const = default;
};

// What a webhook delivery carries.
struct Include {
    bool summary = true;
    bool action_items = true;
    bool decisions = false;
    bool transcript = false;
    bool notes = false;
    bool images = false;

    static const Record<Include>& record();
    bool operator==(const Include&) const = default;
};

// One of the user's webhooks. Its URL, signing secret and header value live in the keyring under
// `id`, `id` + "#secret" and `id` + "#header". The readers keep any id, kind and header.
struct Webhook {
    std::string id;
    std::string name;
    std::string kind;
    bool auto_send = false;  // key "auto"
    bool on_update = false;
    Include include;
    std::vector<std::string> tags;
    std::vector<std::string> templates;
    std::string header;

    static const Record<Webhook>& record();
    bool operator==(const Webhook&) const = default;
};

struct Integrations {
    std::vector<Webhook> webhooks;

    static Integrations defaults() { return {}; }
    static const Record<Integrations>& record();
    bool operator==(const Integrations&) const = default;
};

// A fixed correction of recognised text. Both keys are required when reading.
struct Replacement {
    std::string heard;
    std::string write;

    static const Record<Replacement>& record();
    bool operator==(const Replacement&) const = default;
};

struct Dictionary {
    std::vector<std::string> vocabulary;
    std::vector<Replacement> replacements;

    static Dictionary defaults() { return {}; }
    static const Record<Dictionary>& record();
    bool operator==(const Dictionary&) const = default;
};

struct General {
    bool start_with_windows = true;  // start at sign-in
    bool start_minimized = true;
    bool show_idle_pill = false;
    PillPosition pill_position = PillPosition::Bottom;
    uint32_t history_limit = 1000;
    bool tray_notice_shown = false;
    HomeRange home_range = HomeRange::All;

    static General defaults() { return {}; }
    static const Record<General>& record();
    bool operator==(const General&) const = default;
};

struct Updates {
    UpdateChannel channel = UpdateChannel::Stable;
    std::optional<bool> auto_restart_when_idle;  // none: not chosen
    bool channel_chosen = false;
    std::optional<std::string> last_checked;  // RFC 3339 in UTC; kept as read

    // The automatic restart in force: the stored choice, else on only for the "dev" channel.
    bool auto_restart_in_force() const {
        return auto_restart_when_idle ? *auto_restart_when_idle : channel == UpdateChannel::Dev;
    }

    static Updates defaults() { return {}; }
    static const Record<Updates>& record();
    bool operator==(const Updates&) const = default;
};

struct Onboarding {
    bool completed = false;
    uint32_t step = 0;

    static Onboarding defaults() { return {}; }
    static const Record<Onboarding>& record();
    bool operator==(const Onboarding&) const = default;
};

// The prices of one provider in US dollars; none is no price.
struct Price {
    std::optional<double> per_hour;   // per hour of audio, per channel
    std::optional<double> in_per_m;   // per million input tokens
    std::optional<double> out_per_m;  // per million output tokens

    static const Record<Price>& record();
    bool operator==(const Price&) const = default;
};

using Prices = std::map<std::string, Price>;  // kept in byte order of the provider ids

// The built-in price table (seven providers) and the date it was set.
Prices default_prices();
inline constexpr const char* kDefaultPricesSet = "2026-10-05";

struct Usage {
    Prices prices = default_prices();  // a table given in the file replaces this one whole
    std::string prices_set = kDefaultPricesSet;

    static Usage defaults() { return {}; }
    static const Record<Usage>& record();
    bool operator==(const Usage&) const = default;
};

struct Voices {
    bool enabled = false;
    std::optional<std::string> consent_at;  // the first switch-on, local time with its offset

    static Voices defaults() { return {}; }
    static const Record<Voices>& record();
    bool operator==(const Voices&) const = default;
};

// The search section (key "search").
struct SearchPrefs {
    bool dictations = true;
    std::vector<std::string> folders;
    bool folders_hint_done = false;
    std::optional<std::string> deep_llm;
    std::string deep_model;
    std::optional<std::string> quick_llm;
    std::string quick_model;
    std::vector<AskTemplate> templates = ::mondrel::search::templates::builtin();
    std::string default_answer = "quick";

    static SearchPrefs defaults() { return {}; }
    static const Record<SearchPrefs>& record();
    bool operator==(const SearchPrefs&) const = default;
};

struct Connectors {
    bool mcp = false;

    static Connectors defaults() { return {}; }
    static const Record<Connectors>& record();
    bool operator==(const Connectors&) const = default;
};

// The privacy section. Only usage_counts is the user's; the other keys are the back end's
// bookkeeping of the usage counts, which a save from the front end never changes.
struct Privacy {
    bool usage_counts = true;
    std::string install_id;
    bool first_ping_pending = false;
    std::vector<std::string> milestones_sent;
    std::vector<std::string> milestones_pending;
    bool milestones_seeded = false;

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
    Notes notes;
    Integrations integrations;
    Dictionary dictionary;
    General general;
    Updates updates;
    Onboarding onboarding;
    Usage usage;
    Voices voices;
    SearchPrefs search;
    Connectors connectors;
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

// The front end's copy of the settings replaces the record in memory except for the back end's
// privacy keys (install_id, first_ping_pending, milestones_sent, milestones_pending,
// milestones_seeded), which `next` takes from `current`. Call it under the settings write lock.
void keep_backend_privacy(Settings& next, const Settings& current);

// Webhook upsert: replaces the webhook with the same id in place, else appends a copy.
void upsert_webhook(Settings& s, const Webhook& w);

// Voices switch: sets voices.enabled; switching on while consent_at is none stamps it with `now`
// in local time (see local_stamp).
void switch_voices(Settings& s, bool on, std::chrono::system_clock::time_point now);

// Time stamps as the settings keep them: RFC 3339 with seconds, the nanoseconds only when not
// zero (trailing zeros removed), "Z" for a zero offset. local_stamp uses the computer's local
// offset, UTC when it can't be found, and the empty text when the moment can't be written.
std::string utc_stamp(std::chrono::system_clock::time_point t);
std::string local_stamp(std::chrono::system_clock::time_point t);

// Upgrades the JSON tree of a settings file to the current schema, step by step.
nlohmann::json migrate(nlohmann::json v);

// The bytes of a settings file to a record: JSON text (a repeated key counts once, the last
// wins), migration, typed reading, then the repairs of built-in note templates and the completion
// and repair of the ask templates. Syntax errors name their line and column.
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
