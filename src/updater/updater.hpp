#pragma once
// The updater: the status every window and the tray show, checks of the release feed with the
// verified download of a newer release, and installing it by replacing the program file and
// starting the new one. All of it meets in the application state's "update lock".
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "state/update_state.hpp"
#include "updater/facility.hpp"

namespace mondrel::net {
class Runtime;
}
namespace mondrel::settings {
struct Settings;
}
namespace mondrel::state {
class AppState;
}

namespace mondrel::updater {

inline constexpr const char* kTarget = "mondrel_lib::updater";
inline constexpr const char* kBusy = "Busy dictating; try again in a moment";
inline constexpr const char* kNothingReady = "No update is ready";
inline constexpr std::chrono::milliseconds kIdleThreshold{120'000};
inline constexpr std::chrono::milliseconds kFirstCheck{8'000};
inline constexpr std::chrono::milliseconds kCheckPeriod{21'600'000};
inline constexpr std::chrono::milliseconds kAutoPeriod{10'000};
inline constexpr std::chrono::milliseconds kProgressEvery{250};

// What the updater reaches of the running program. Empty functions stand for parts that are
// not up (not busy; idle without limit).
struct App {
    state::AppState* state = nullptr;
    // An event to every window, and the tray's refresh.
    std::function<void(const std::string& name, const json::OJson& payload)> emit;
    std::function<void()> refresh_tray;
    Clock* clock = nullptr;              // the real clock when null
    net::Runtime* runtime = nullptr;     // the shared network runtime when null
    std::filesystem::path data_dir;

    // Busy and idle: the dictation engine's busy flag; the notes side (a recording or note
    // jobs); the dictation engine's last activity (none while it is not up: idle without limit).
    std::function<bool()> dictating;
    std::function<bool()> notes_busy;
    std::function<std::optional<Clock::SteadyPoint>()> last_activity;

    // The feed: the build's addresses for the stable channel (ending "channels/stable.json"),
    // MONDREL_UPDATE_URL when set, and the usage query for the maker's host.
    std::vector<std::string> endpoints;
    std::optional<std::string> override_url;
    bool test_copy = false;
    std::function<std::string(const settings::Settings&)> usage_query;
    FacilityConfig facility;

    // The update loop's steps before each check (first-launch count, usage milestones).
    std::function<void()> before_check;

    // Install: the hand-off before the new program starts, the processes, the program's own
    // arguments and its file.
    std::function<void()> hand_off;
    std::shared_ptr<ProcessControl> process;
    std::vector<std::string> args;
    std::function<std::optional<std::filesystem::path>()> program_file;

    // Set when the owner stops the updater: a check in progress gives up.
    std::shared_ptr<std::atomic<bool>> stop;
};

// The current status (a copy taken under the update lock).
state::UpdateStatus status(App& app);
// Stores the status, emits "update-status" with it and refreshes the tray.
void set_status(App& app, const state::UpdateStatus& s);

// The feed addresses as parsed URLs; the usage query goes onto those of the maker's host.
struct EndpointUrl {
    std::string url;
    std::string host;  // empty when the address has none
};
Result<std::vector<EndpointUrl>> endpoint_urls(const std::vector<std::string>& texts, const std::string& query,
                                               const std::string& maker_host);
// The endpoint texts for a channel: MONDREL_UPDATE_URL alone, else the build's four.
std::vector<std::string> endpoint_texts(const App& app, const std::string& channel);

// One whole check: the status goes checking → downloading → ready, up_to_date or error.
// Returns at once when another check is under way. It waits for the network runtime, so it runs
// on a thread that may block (the updater's own), never on a network worker.
void check(App& app);
// Asks every endpoint at once, picks the newest offer, downloads and verifies it. `previous` is
// the version that was ready when the check began.
Result<state::UpdateStatus> check_feed(App& app, const std::string& channel, const std::optional<std::string>& previous);

// Installs the waiting update: on success the process ends (with a real ProcessControl). The
// error sentence otherwise.
std::optional<std::string> install_ready(App& app);
// One pass of the automatic installer.
void auto_install_pass(App& app);
// Starts the program file again with the same arguments and ends this process.
void restart(App& app);

// The updater's own thread: checks on request, and (when looping) the check 8 s after start and
// every 6 hours after, and the automatic installer every 10 s. Stopped and joined by its owner.
class Service {
public:
    explicit Service(App app);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Starts the thread (once); `loop` adds the periodic check and the automatic installer.
    void start(bool loop);
    // Sets the timers from the clock's time without a thread (tests drive step()).
    void arm(bool loop);
    // A check on the service thread; returns at once.
    void request_check();
    void stop();

    // The work due at the clock's time: a requested check, the loop's pass, the installer's
    // pass. The thread runs it; tests drive it with a fake clock.
    void step();
    App& app() { return app_; }

private:
    void run();
    App app_;
    std::mutex m_;
    std::condition_variable cv_;
    bool requested_ = false;
    bool stopping_ = false;
    bool looping_ = false;
    Clock::SteadyPoint next_loop_{};
    Clock::SteadyPoint next_auto_{};
    std::thread thread_;
};

}  // namespace mondrel::updater
