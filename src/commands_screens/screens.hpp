#pragma once
// The commands of the settings screens that reach other parts of the program: the first-run
// setup, updates, the monthly usage report and the microphone.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/dispatcher.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"

namespace mondrel::settings {
struct Settings;
}

namespace mondrel::commands {

// What these commands reach outside the command layer. An empty slot stands for a part that is
// not there (no update check, nothing to install, the main window shown through Env::windows).
struct ScreenOps {
    // Asks for one update check and returns at once.
    std::function<void()> request_update_check;
    // Installs the waiting update: nothing when it went (the program ends), else the sentence.
    std::function<std::optional<std::string>()> install_update;
    // Shows, restores and focuses the main window.
    std::function<void()> show_main;
    // The clock of the usage report's current month; the real clock when null.
    Clock* clock = nullptr;
};

void register_screen_commands(Dispatcher& d, ScreenOps ops = {});

// ---- the first-run setup; the tray's items call these two as well. They never fail. ----
// Marks the setup done (the step is kept), logs, counts the setup milestone and tells every
// window "setup-changed".
void setup_skip(state::AppState& st, const Env& env);
// Starts the setup again at step 1, logs, shows the main window (`show_main`, else through
// Env::windows) and tells every window "setup-changed".
void setup_restart(state::AppState& st, const Env& env, const std::function<void()>& show_main = {});

// ---- the usage report ----
struct UsageDictation {
    std::string created_at;
    std::string provider;
    int64_t duration_ms = 0;
};
struct UsageNote {
    int64_t id = 0;
    std::string created_at;
    std::string title;
    int64_t duration_ms = 0;
    std::string channels;
    std::string stt;
    std::string llm;
    uint64_t transcript_size = 0;  // each segment's text bytes plus 12; 0 when unreadable
    uint64_t summary_size = 0;
};
// The transcript size of a segments column.
uint64_t transcript_size(const std::optional<std::string>& segments);
// A seven-byte month as given, else the clock's month in local time ("YYYY-MM").
std::string report_month(const std::string& month, Clock& clock);
// The report of one month from the rows read (notes newest id first).
json::OJson usage_report(const std::string& month, const std::vector<UsageDictation>& dictations,
                         const std::vector<UsageNote>& notes, const settings::Settings& s);

// ---- the microphone ----
struct MicApp {
    std::string exe;
    std::string name;
    std::optional<std::string> covered_by;
};
// The programs that hold the microphone now, from (key path, holds now) entries; `own` is this
// program's lower-cased file name (empty: nothing is left out).
std::vector<MicApp> mic_apps(const std::vector<std::pair<std::string, bool>>& entries, const std::string& own);
// A level as JSON text: the shortest form of the 32-bit value, "0.0" for 0, null when not finite.
std::string level_json(float level);

namespace detail {
void register_onboarding(Dispatcher& d, const ScreenOps& ops);
void register_updates(Dispatcher& d, const ScreenOps& ops);
void register_usage(Dispatcher& d, const ScreenOps& ops);
void register_mic(Dispatcher& d);
}  // namespace detail

}  // namespace mondrel::commands
