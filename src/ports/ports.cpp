#include "ports/ports.hpp"

#include "core/log.hpp"

namespace mondrel::ports {

void NotBuilt::operator()(const char* member) const {
    {
        std::lock_guard lk(m_);
        if (!said_.emplace(member).second) return;
    }
    log::debug("mondrel_lib", std::string(member) + ": not built yet");
}

std::vector<std::string> Ports::null_members() const {
    std::vector<std::string> out;
    const Port* all[] = {pill, tray, windows, updater, program, engines, local_speech, recording, notes_worker, recbar,
                         window_titles};
    for (const Port* p : all)
        for (std::string_view name : p->null_members()) out.emplace_back(name);
    return out;
}

}  // namespace mondrel::ports
