#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "commands/dispatcher.hpp"
#include "commands/info.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/version.hpp"
#include "lib/copies.hpp"
#include "lib/entry.hpp"
#include "lib/notices.hpp"
#include "platform/processes.hpp"
#include "platform/single_instance.hpp"
#include "shell/bridge.hpp"
#include "shell/events.hpp"
#include "shell/main_loop.hpp"
#include "shell/window.hpp"

namespace mondrel::lib {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class SocketProbe final : public InstanceProbe {
public:
    explicit SocketProbe(stdfs::path dir) : dir_(std::move(dir)) {}
    std::optional<uint32_t> find() override {
        auto o = platform::find_instance(dir_);
        if (!o) return std::nullopt;
        return o->pid;
    }
    bool ping(std::chrono::milliseconds limit) override { return platform::ping_instance(dir_, limit); }

private:
    stdfs::path dir_;
};

bool headless_requested() {
    const char* h = std::getenv("MONDREL_HEADLESS");
    return h && std::strcmp(h, "1") == 0;
}

}  // namespace

int run(int, const char* const*) {
    // Signals that end the program are taken by one thread below, not delivered at random.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    auto procs = platform::make_linux_processes();
    Clock& clock = real_clock();
    const bool test_copy = is_test_copy();
    const stdfs::path data = data_dir();
    const stdfs::path inst_dir = platform::instance_dir(data);

    if (!test_copy) {
        SocketProbe probe(inst_dir);
        early_log().set(stale_copy_cleanup(*procs, probe, clock));
    }

    update_restart_wait(data, *procs, clock);
    if (count_other_copies(*procs) == 0) lockfile_wait(webview_lockfile(data), clock);

    shell::MainLoop loop;
    shell::Events events;
    shell::HeadlessWindows windows;

    std::unique_ptr<platform::SingleInstance> instance;
    std::string instance_problem;
    if (!test_copy) {
        platform::SingleInstance::Outcome outcome;
        instance = platform::SingleInstance::acquire(
            inst_dir,
            [&loop, &windows] {
                loop.post([&windows] {
                    log::info("mondrel_lib", "a second start asked for the main window");
                    windows.show("main");
                    windows.focus("main");
                });
            },
            outcome, instance_problem);
        if (outcome == platform::SingleInstance::Outcome::HandedOver) return 0;
    }

    log::Config cfg;
    cfg.level = log::level_from_env(std::getenv("MONDREL_LOG"));
    cfg.logs_dir = data / "logs";
    log::init(cfg);
    if (!instance_problem.empty()) log::warn("mondrel_lib", "single-instance lock not taken: " + instance_problem);

    commands::Env env;
    env.events = &events;
    env.windows = &windows;
    env.data_dir = data.string();
    commands::Dispatcher dispatcher(env);
    commands::register_info_commands(dispatcher);

    // Setup: the parts of start-up this build has.
    log::info("mondrel_lib", std::string("starting Quevra Voice ") + version() + " with data folder " + data.string());
    if (auto lines = early_log().get())
        for (auto& l : *lines) log::warn("mondrel_lib", l);
    env.state_registered = true;

    std::unique_ptr<shell::Bridge> bridge;
    if (headless_requested() && test_copy) {
        auto b = shell::Bridge::start(dispatcher, loop, events, windows);
        if (!b) {
            log::error("mondrel_lib", "the headless bridge did not start: " + b.error().message);
            return 1;
        }
        bridge = std::move(*b);
        auto w = bridge->write_bridge_file(data);
        if (!w) log::error("mondrel_lib", "bridge.json not written: " + w.error().message);
        log::info("mondrel_lib", "headless bridge listening on " + bridge->url());
    } else {
        log::info("mondrel_lib", "the window shell is not part of this build yet; running without windows until ended");
    }

    std::thread notices = spawn_notices_thread({}, clock);
    notices.detach();

    std::thread signals([&loop, stop] {
        int sig = 0;
        sigwait(&stop, &sig);
        log::info("mondrel_lib", "ending on signal " + std::to_string(sig));
        loop.quit(0);
    });
    signals.detach();

    int code = loop.run();
    if (bridge) {
        bridge->stop();
        std::error_code ec;
        stdfs::remove(data / "bridge.json", ec);
    }
    if (instance) instance->release();
    return code;
}

}  // namespace mondrel::lib
