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

namespace {

// The dictation commands' links in the running program.
class ProgramDictationLinks final : public commands::DictationLinks {
public:
    ProgramDictationLinks(commands::Env& env, ShowMain show) : env_(env), show_(std::move(show)) {}

    void hide_main() const override {
        if (env_.windows) env_.windows->hide("main");
    }
    void show_main(const std::string& page) const override { show_(page); }
    void reinsert(std::string text, settings::Settings snapshot) const override {
        // On a thread of the program's owner.
        const ports::Ports* p = ports;
        p->program->spawn("", [p, text = std::move(text), snapshot = std::move(snapshot)] {
            lib::reinsert(*p, real_clock(), text, snapshot);
        });
    }
    Status reveal(const std::string& path) const override { return commands_notes::reveal_in_explorer(path); }
    dictation::RetryDeps retry_deps(std::shared_ptr<dictation::DictationEngine> engine) const override {
        return dictation::default_retry_deps(std::move(engine));
    }
    state::HotkeyStatus register_hotkeys() const override {
        if (!state::managed()) return {};
        state::AppState& st = state::get();
        std::function<void(const std::string&)> pill_error;
        if (auto engine = st.dictation_engine()) pill_error = dictation::registration_pill_hook(*engine);
        shell::Events* events = env_.events;
        return lib::register_hotkeys(st, false, std::move(pill_error), [events](const json::OJson& status) {
            if (events) events->emit("registration", status);
        });
    }
    void release_hotkeys() const override {
        if (hotkey::control_handle()) (void)hotkey::request_registration(hotkey::HotkeyRequest{});
    }
    bool test_copy() const override { return is_test_copy(); }

private:
    commands::Env& env_;
    ShowMain show_;
};

}  // namespace

void register_dictation_commands(commands::Dispatcher& d, commands::Env& env, ShowMain show_main,
                                 const ports::Ports& ports) {
    auto l = std::make_shared<ProgramDictationLinks>(env, std::move(show_main));
    // The ports are read at call time: the desktop sets the pill and the tray after the commands
    // are registered.
    l->ports = &ports;
    l->accepting = &accepting_dictation();
    std::shared_ptr<const commands::DictationLinks> links = std::move(l);
    commands::register_history_commands(d, links);
    commands::register_dictation_commands(d, links);
}

}  // namespace mondrel::lib
