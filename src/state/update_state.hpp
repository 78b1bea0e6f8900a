#pragma once
// The updater's facts kept in the application state under the "update lock". The updater
// decides what they mean; this is only where they live.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mondrel::state {

// A downloaded release waiting to be installed: the updater's description of it (as JSON text)
// and the installer's bytes.
struct PendingUpdate {
    std::string release;
    std::vector<uint8_t> installer;
};

struct UpdateState {
    std::optional<PendingUpdate> pending;
    std::string status = "idle";  // what the update-status event reports
    std::optional<std::string> unfinished_version;  // an update whose restart did not finish
    bool retried = false;  // the automatic install retried that update once
};

}  // namespace mondrel::state
