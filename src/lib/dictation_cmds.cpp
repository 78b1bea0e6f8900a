#include "lib/dictation_cmds.hpp"

#include <thread>

#include "commands_dictation/dictation_cmds.hpp"
#include "commands/dispatcher.hpp"
#include "commands_open/open.hpp"
#include "dictation/engine.hpp"
#include "dictation/process.hpp"
#include "hotkey/hotkey.hpp"
#include "hotkey/register.hpp"
#include "lib/background.hpp"
#include "entry/entry.hpp"
#include "lib/sinks.hpp"
#include "mainwin/geometry.hpp"
#include "shell/events.hpp"
#include "shell/window.hpp"
#include "state/app_state.hpp"

namespace mondrel::lib {

void register_dictation_commands(commands::Dispatcher& d, commands::Env& env, mainwin::App& app,
                                 const std::atomic<bool>& desktop, const ports::Ports& ports) {
    auto l = std::make_shared<commands::DictationLinks>();
    commands::Env* e = &env;
    mainwin::App* a = &app;
    const std::atomic<bool>* on_desktop = &desktop;
    // The ports are read at call time: the desktop sets the pill and the tray after the commands
    // are registered.
    l->ports = &ports;
    l->hide_main = [e] {
        if (e->windows) e->windows->hide("main");
    };
    l->show_main = [e, a, on_desktop](const std::string& page) {
        if (*on_desktop) {
            mainwin::show(*a, page);
            return;
        }
        if (!e->windows) return;
        e->windows->show("main");
        e->windows->focus("main");
        if (e->events) e->events->emit_to("main", "navigate", json::Json(page));
    };
    const ports::Ports* p = &ports;
    l->reinsert = [p](std::string text, settings::Settings snapshot) {
        // On a thread of the program's owner.
        p->program->spawn("", [p, text = std::move(text), snapshot = std::move(snapshot)] {
            reinsert(*p, real_clock(), text, snapshot);
        });
    };
    l->reveal = [](const std::string& path) { return commands_notes::reveal_in_explorer(path); };
    l->retry_deps = [](std::shared_ptr<dictation::DictationEngine> engine) {
        return dictation::default_retry_deps(std::move(engine));
    };
    l->accepting = &accepting_dictation();
    l->register_hotkeys = [e]() -> state::HotkeyStatus {
        if (!state::managed()) return {};
        state::AppState& st = state::get();
        std::function<void(const std::string&)> pill_error;
        if (auto engine = st.dictation_engine()) pill_error = dictation::registration_pill_hook(*engine);
        shell::Events* events = e->events;
        return register_hotkeys(st, false, std::move(pill_error), [events](const json::OJson& status) {
            if (events) events->emit("registration", status);
        });
    };
    l->release_hotkeys = [] {
        if (hotkey::control_handle()) (void)hotkey::request_registration(hotkey::HotkeyRequest{});
    };
    l->test_copy = [] { return is_test_copy(); };
    std::shared_ptr<const commands::DictationLinks> links = std::move(l);
    commands::register_history_commands(d, links);
    commands::register_dictation_commands(d, links);
}

}  // namespace mondrel::lib
