#include "notices/notices.hpp"

#include "core/clock.hpp"
#include "core/installed.hpp"
#include "core/log.hpp"
#include "core/thread.hpp"

namespace mondrel::lib {

using namespace std::chrono_literals;

namespace {
PoisonMutex<std::vector<std::string>>* list_ptr() { return &Installed<NoticeList>::get().texts; }
}  // namespace

void queue_notice(std::string text) {
    auto g = list_ptr()->lock();
    if (!g) return;
    (*g)->push_back(std::move(text));
}

void show_startup_notices(const NoticeShower& show, Clock& clock, std::stop_token stop) {
    const bool stopped = wait_unless_stopped(clock, 3s, stop);
    std::vector<std::string> taken;
    {
        auto g = list_ptr()->lock();
        if (!g) return;
        taken.swap(**g);
    }
    bool quiet = stopped;
    for (auto& text : taken) {
        log::warn("mondrel_lib", "startup notice: " + text);
        if (quiet) continue;
        if (show) show(text);
        quiet = wait_unless_stopped(clock, 3s, stop);
    }
}

}  // namespace mondrel::lib
