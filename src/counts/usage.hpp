#pragma once
// Usage counts with the user's consent: the test-copy rule, the system tag, the ping query, the
// milestones (recorded, then sent one by one to the usage-count server) and the first-launch
// count with its download code. Nothing is sent from a test copy, with counts switched off, or
// when the build names no usage-count server.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state/counts.hpp"

namespace mondrel::settings {
struct Settings;
}
namespace mondrel::state {
class AppState;
}

namespace mondrel::counts {

enum class Milestone { SetupDone = 0, FirstDictation = 1, FirstNote = 2 };
// "setup_done", "first_dictation", "first_note".
const char* milestone_name(Milestone m);

// Where the counts go and how long a request may take. The defaults come from the build: the
// usage-count server, and the first release-feed address for the first-launch count.
struct Config {
    std::string counts_base;         // "{base}/e" receives the milestones; empty sends none
    std::string first_launch_url;    // ".../channels/stable.json"
    std::chrono::milliseconds timeout{15000};
    std::filesystem::path install_tag;  // the download code the installer left
};
Config default_config();
Config config();
// Replaces the configuration (tests point it at local servers).
void set_config(Config c);

// True when any of MONDREL_DATA_DIR, MONDREL_UPDATE_URL, MONDREL_FAKE_MIC, MONDREL_FAKE_NOTES,
// MONDREL_NO_INSERT is present (an empty value counts).
bool is_test_copy();

// "linux." and the first two numbers of a kernel release ("6.1.0-18-amd64" → "linux.6.1"),
// else "linux".
std::string os_tag_from_release(std::string_view release);
// The tag of the running kernel.
std::string os_build();

// The processor architecture this build runs on, named as uname names it ("x86_64", "aarch64").
std::string arch();

// application/x-www-form-urlencoded pairs in the given order.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

// "v=..&ch=..&os=..&arch=..&id=..", or "" when counts are off or the install id is malformed.
std::string ping_query(const settings::Settings& s);

// Exactly ten bytes, each 0-9 or a-z.
bool is_download_code(std::string_view text);
// $XDG_CONFIG_HOME/Quevra Voice/InstallTag (else ~/.config/Quevra Voice/InstallTag).
std::filesystem::path default_install_tag_path();
// Deletes the install tag; true only when a file went.
bool drop_install_tag();

// Records that a milestone was reached; starts a send pass in the background when counting.
void milestone(state::AppState& app, Milestone m);
// Records "setup_done" once onboarding is complete and the primary speech provider is ready.
void check_setup_done(state::AppState& app);
// One send pass over the pending milestones; returns at once when another pass runs.
void send(state::AppState& app);
// Sends or drops the owed first-launch count and disposes of the install tag.
void first_launch_count(state::AppState& app);

// Waits until no background send pass runs (tests and shutdown); false when the limit passed.
bool wait_idle(std::chrono::milliseconds limit);

}  // namespace mondrel::counts
