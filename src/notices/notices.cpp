#include "notices/notices.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/clock.hpp"
#include "core/lock.hpp"
#include "core/log.hpp"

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

void show_startup_notices(const NoticeShower& show, Clock& clock) {
    clock.sleep_for(3s);
    std::vector<std::string> taken;
    {
        auto g = list_ptr()->lock();
        if (!g) return;
        taken.swap(**g);
    }
    for (auto& text : taken) {
        log::warn("mondrel_lib", "startup notice: " + text);
        if (show) show(text);
        clock.sleep_for(3s);
    }
}

std::thread spawn_notices_thread(NoticeShower show, Clock& clock) {
    try {
        return std::thread([show = std::move(show), &clock] { show_startup_notices(show, clock); });
    } catch (const std::system_error&) {
        std::fprintf(stderr, "failed to spawn thread\n");
        std::abort();
    }
}

void reset_notices_for_tests() {
    delete list_ptr();
    list_ptr() = new PoisonMutex<std::vector<std::string>>("notices");
}

void poison_notices_for_tests() { list_ptr()->poison(); }

}  // namespace mondrel::lib
