#pragma once
// The dictation commands' links as a fake: a member left empty in `on` does nothing and gives
// the empty answer (no hotkey status, not a test copy, a reveal that fails, an empty retry
// road); a member filled there is what the link does.
#include <functional>

#include "commands_dictation/dictation_cmds.hpp"

namespace mondrel::commands::testing {

class FakeLinks final : public DictationLinks {
public:
    struct Members {
        std::function<void()> hide_main;
        std::function<void(const std::string&)> show_main;
        std::function<void(std::string, settings::Settings)> reinsert;
        std::function<Status(const std::string&)> reveal;
        std::function<dictation::RetryDeps(std::shared_ptr<dictation::DictationEngine>)> retry_deps;
        std::function<state::HotkeyStatus()> register_hotkeys;
        std::function<void()> release_hotkeys;
        std::function<bool()> test_copy;
    };
    Members on;

    void hide_main() const override {
        if (on.hide_main) on.hide_main();
    }
    void show_main(const std::string& page) const override {
        if (on.show_main) on.show_main(page);
    }
    void reinsert(std::string text, settings::Settings snapshot) const override {
        if (on.reinsert) on.reinsert(std::move(text), std::move(snapshot));
    }
    Status reveal(const std::string& path) const override {
        if (on.reveal) return on.reveal(path);
        return Error("The system couldn't open it");
    }
    dictation::RetryDeps retry_deps(std::shared_ptr<dictation::DictationEngine> engine) const override {
        if (on.retry_deps) return on.retry_deps(std::move(engine));
        return dictation::RetryDeps{};
    }
    state::HotkeyStatus register_hotkeys() const override {
        return on.register_hotkeys ? on.register_hotkeys() : state::HotkeyStatus{};
    }
    void release_hotkeys() const override {
        if (on.release_hotkeys) on.release_hotkeys();
    }
    bool test_copy() const override { return on.test_copy && on.test_copy(); }
};

}  // namespace mondrel::commands::testing
