#include "notices/notices.hpp"

#include <vector>

#include "core/clock.hpp"
#include "core/lock.hpp"
#include "core/log.hpp"
#include "core/thread.hpp"

namespace mondrel::lib {

using namespace std::chrono_literals;

namespace {
PoisonMutex<std::vector<std::string>>*& list_ptr() {
    static auto* p = new PoisonMutex<std::vector<std::string>>("notices");
    return p;
}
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

void reset_notices_for_tests() {
    delete list_ptr();
    list_ptr() = new PoisonMutex<std::vector<std::string>>("notices");
}

void poison_notices_for_tests() { list_ptr()->poison(); }

}  // namespace mondrel::lib
