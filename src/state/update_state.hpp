#pragma once
// The updater's facts kept in the application state under the "update lock": the status every
// window and the tray show, the verified download waiting to install, and the bookkeeping of an
// update whose restart did not finish. The updater decides what they mean; this is only where
// they live.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace mondrel::state {

// What the updater is doing, as the "update-status" event and the tray show it.
struct UpdateStatus {
    enum class State { Idle, Checking, UpToDate, Downloading, Ready, Error };
    State state = State::Idle;
    std::string version;           // downloading, ready: as the release feed gave it
    uint64_t done = 0;             // downloading: bytes received
    std::optional<uint64_t> total; // downloading: the announced size, if any
    bool queued = false;           // ready: install asked for while notes were busy
    std::string message;           // error: the user's sentence

    static UpdateStatus idle() { return {}; }
    static UpdateStatus of(State s) {
        UpdateStatus u;
        u.state = s;
        return u;
    }
    static UpdateStatus checking() { return of(State::Checking); }
    static UpdateStatus up_to_date() { return of(State::UpToDate); }
    static UpdateStatus downloading(std::string v, uint64_t done, std::optional<uint64_t> total) {
        UpdateStatus u = of(State::Downloading);
        u.version = std::move(v);
        u.done = done;
        u.total = total;
        return u;
    }
    static UpdateStatus ready(std::string v, bool queued) {
        UpdateStatus u = of(State::Ready);
        u.version = std::move(v);
        u.queued = queued;
        return u;
    }
    static UpdateStatus error(std::string m) {
        UpdateStatus u = of(State::Error);
        u.message = std::move(m);
        return u;
    }

    bool operator==(const UpdateStatus&) const = default;
};

// {"state":…} followed by the state's own fields in their order.
json::OJson to_json(const UpdateStatus& s);

// A verified release file waiting to be installed.
struct PendingUpdate {
    std::string version;         // as the release feed gave it
    std::filesystem::path file;  // the verified download under <data>/updates
};

struct UpdateState {
    std::optional<PendingUpdate> pending;
    UpdateStatus status;
    std::optional<std::string> unfinished_version;  // an update whose restart did not finish
    bool retried = false;  // the automatic install retried that update once
    // The version whose install failed before the hand-off in this run: held again, but never
    // installed automatically a second time.
    std::optional<std::string> failed_install;
};

}  // namespace mondrel::state
