#include "commands_dictation/dictation_cmds.hpp"

#include <algorithm>
#include <cmath>

#include "commands/contract.hpp"
#include "commands/dispatcher.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/try.hpp"
#include "hotkey/hotkey.hpp"
#include "hotkey/parse.hpp"
#include "settings/settings.hpp"
#include "shell/events.hpp"
#include "state/app_state.hpp"

namespace mondrel::commands {

namespace {

using Links = std::shared_ptr<const DictationLinks>;

constexpr const char* kTarget = "mondrel_lib::commands";
constexpr uint32_t kStopEvent = 9;
constexpr uint32_t kCancelEvent = 10;

// Sends a key event to the dictation thread; dropped while its channel is not set yet.
void push_event(Call& c, uint32_t kind) {
    auto st = c.state();
    if (!st || !*st) return;
    (*st)->send_dictation_event(hotkey::KeyEvent{kind, real_clock().now()});
}

Answer status_answer(const state::HotkeyStatus& s) { return Answer::value_text(json::write(hotkey::status_json(s))); }

void use_mic(Call& c, const Links& links, const std::string& id) {
    auto st = c.state();
    if (!st || !*st) return;
    state::AppState& app = **st;
    c.env().change_settings(app, [&](settings::Settings& s) { s.audio.input_device = id; });
    if (c.env().events) c.env().events->emit_text("setup-changed", "null");
    log::info(kTarget, "dictation microphone changed from the pill");
    if (links->ports) links->ports->pill->pill_set_state(dictation::pill::Notice{kDictationMicNotice});
}

}  // namespace

double clamp_pill_width(double w) { return std::min(std::max(40.0, w), 1600.0); }
double clamp_pill_height(double h) { return std::min(std::max(20.0, h), 400.0); }

void register_dictation_commands(Dispatcher& d, Links links) {
    // These commands never wait for the dictation core: a key event before its channel exists is
    // simply dropped.
    d.set_handler("dictation_cancel", [](Call& c) -> Answer {
        push_event(c, kCancelEvent);
        return Answer::null();
    });

    d.set_handler("test_hotkey", [links](Call& c, const args::TestHotkey& a) -> Answer {
        const auto& [event] = a;
        if (!links->test_copy()) return Answer::error("Only in test copies");
        static const std::pair<const char*, uint32_t> kinds[] = {
            {"dictate_down", 0}, {"dictate_up", 1}, {"hands_free", 2}, {"hands_free_up", 3}, {"esc", 4}};
        for (const auto& [name, kind] : kinds)
            if (event == name) {
                push_event(c, kind);
                return Answer::null();
            }
        return Answer::error("Unknown event");
    });

    d.set_handler("registration", [](Call& c) -> Answer {
        TRY(auto st, c.state());
        state::HotkeyStatus copy = *st->hotkeys().lock_or_die();
        return status_answer(copy);
    });

    d.set_handler("set_accept_dictation", [links](Call& c, const args::SetAcceptDictation& a) -> Answer {
        const auto& [on] = a;
        if (c.label().empty()) return Answer::error("current webview is not a WebviewWindow");
        if (!links->accepting) return Answer::null();
        if (auto g = links->accepting->lock()) {
            if (on)
                (*g)->insert(c.label());
            else
                (*g)->erase(c.label());
        }
        return Answer::null();
    });

    d.set_handler("pill_action", [links](Call& c, const args::PillAction& in) -> Answer {
        const auto& [action] = in;
        const std::string& a = action;
        static constexpr std::string_view kOpen = "open:";
        static constexpr std::string_view kUseMic = "use_mic:";
        if (a == "cancel") {
            push_event(c, kCancelEvent);
        } else if (a == "stop") {
            push_event(c, kStopEvent);
        } else if (a.starts_with(kOpen)) {
            links->show_main(a.substr(kOpen.size()));
        } else if (a.starts_with(kUseMic)) {
            use_mic(c, links, a.substr(kUseMic.size()));
        }
        return Answer::null();
    });

    d.set_handler("pill_resize", [links](Call&, const args::PillResize& a) -> Answer {
        const auto& [w, h] = a;
        if (!links->ports) return Answer::null();
        ports::PillPort& pill = *links->ports->pill;
        if (!pill.pill_exists()) return Answer::null();
        pill.pill_store_size(clamp_pill_width(w), clamp_pill_height(h));
        // A shown pill takes the new size at once; a hidden one when it is next shown.
        if (pill.pill_visible()) pill.pill_place();
        return Answer::null();
    });

    d.set_handler("suspend_keys", [links](Call&, const args::SuspendKeys& a) -> Answer {
        const auto& [on] = a;
        if (on) {
            // The stored registration stays as it was; the page only needs quiet keys.
            links->release_hotkeys();
            return status_answer(state::HotkeyStatus{});
        }
        return status_answer(links->register_hotkeys());
    });

    d.set_handler("validate_shortcut", [](Call&, const args::ValidateShortcut& a) -> Answer {
        const auto& [text] = a;
        TRY(auto key, hotkey::parse(text));
        return Answer::value(Json(key.label));
    });
}

}  // namespace mondrel::commands
