#include "core/thread.hpp"

#include <pthread.h>

#include "core/log.hpp"

namespace mondrel {

namespace {
thread_local std::string t_name;
}

void set_thread_name(const std::string& name) {
    t_name = name;
    std::string cut = name.substr(0, 15);
    pthread_setname_np(pthread_self(), cut.c_str());
}

const std::string& current_thread_name() { return t_name; }

std::thread spawn_named(const std::string& name, std::function<void()> body) {
    return std::thread([name, body = std::move(body)] {
        set_thread_name(name);
        log::debug("mondrel_lib", "thread " + name + " started");
        body();
    });
}

}  // namespace mondrel
