#pragma once
// A running program as the updater sees it, over a loopback HTTPS feed: four endpoints on the
// test server, a data folder, the events and tray refreshes it saw, a program file to replace
// and a recording process control.
#include <atomic>
#include <ostream>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "handoff/handoff.hpp"
#include "net/https_server.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "testkit/testkit.hpp"
#include "updater/kit.hpp"
#include "updater/updater.hpp"

namespace mondrel::state {
// Readable failures: the status as its JSON.
inline void PrintTo(const UpdateStatus& s, std::ostream* os) { *os << json::write(to_json(s)); }
}  // namespace mondrel::state

namespace mondrel::updater::testing {

struct SeenEvent {
    std::string payload;
    std::chrono::steady_clock::time_point at;
};

class UpdaterFixture {
public:
    testkit::TempDir data;
    testkit::TempDir bin;
    testnet::HttpsServer server;
    ReleaseKey key;
    state::AppState st{data.path(), settings::Settings{}};
    std::shared_ptr<FakeProcess> process = std::make_shared<FakeProcess>();
    std::mutex m;
    std::vector<SeenEvent> events;
    std::atomic<int> tray{0};
    std::atomic<int> hand_offs{0};
    std::atomic<bool> dictating{false};
    std::atomic<bool> notes_busy{false};
    std::filesystem::path program = bin / "mondrel";
    App app;

    UpdaterFixture();
    ~UpdaterFixture();

    // The four endpoint paths of a channel, in order.
    static std::string endpoint_path(int i, const std::string& channel = "stable");
    // Serves a release on endpoint i: its feed and its file at /files/<i>/<version>.
    void offer(int i, const std::string& version, const std::string& bytes, const std::string& channel = "stable");
    void fail(int i, int status = 404, const std::string& channel = "stable");
    std::string file_path(int i, const std::string& version) const;

    std::vector<std::string> payloads();
    std::vector<std::string> states();  // the "state" of each update-status event
};

}  // namespace mondrel::updater::testing
