#include "state/update_state.hpp"

namespace mondrel::state {

json::OJson to_json(const UpdateStatus& s) {
    json::OJson j = json::OJson::object();
    using S = UpdateStatus::State;
    switch (s.state) {
        case S::Idle: j["state"] = "idle"; break;
        case S::Checking: j["state"] = "checking"; break;
        case S::UpToDate: j["state"] = "up_to_date"; break;
        case S::Downloading:
            j["state"] = "downloading";
            j["version"] = s.version;
            j["done"] = s.done;
            j["total"] = s.total ? json::OJson(*s.total) : json::OJson(nullptr);
            break;
        case S::Ready:
            j["state"] = "ready";
            j["version"] = s.version;
            j["queued"] = s.queued;
            break;
        case S::Error:
            j["state"] = "error";
            j["message"] = s.message;
            break;
    }
    return j;
}

}  // namespace mondrel::state
