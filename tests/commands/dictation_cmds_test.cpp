// The hotkey, dictation and pill commands with recording fakes for the pill, the main window, the
// hotkey thread and the key-event channel.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "commands/fake_links.hpp"
#include "testkit/fake_ports.hpp"
#include "commands_dictation/dictation_cmds.hpp"
#include "commands/dispatcher.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "hotkey/hotkey.hpp"
#include "settings/settings.hpp"
#include "shell/events.hpp"
#include "state/app_state.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::commands;
using namespace std::chrono_literals;

namespace {

struct Fixture {
    testkit::TempDir tmp;
    std::shared_ptr<state::AppState> app = state::AppState::create(tmp.path());
    testkit::FakePorts ports;
    std::shared_ptr<commands::testing::FakeLinks> links = std::make_shared<commands::testing::FakeLinks>();
    shell::Events events;
    PoisonMutex<std::set<std::string>> accepting{"accept dictation"};
    Env env;
    std::unique_ptr<Dispatcher> d;

    std::vector<std::string> log;  // what reached the fakes, in order
    bool pill_shown = false;
    bool pill_made = true;
    bool test_copy = true;
    std::vector<std::pair<double, double>> sizes;

    Fixture() {
        env.state_registered = true;
        env.state = app.get();
        env.events = &events;
        events.keep_history(true);
        env.data_dir = tmp.path().string();
        env.apply_settings = [this](const settings::Settings& before, const settings::Settings& after) {
            log.push_back("apply " + before.audio.input_device.value_or("<none>") + " -> " +
                          after.audio.input_device.value_or("<none>"));
        };
        links->on.show_main = [this](const std::string& page) { log.push_back("show main '" + page + "'"); };
        links->accepting = &accepting;
        links->ports = &ports.ports();
        ports.on.pill_set_state = [this](const dictation::PillState& s) {
            if (auto* n = std::get_if<dictation::pill::Notice>(&s)) log.push_back("pill notice " + n->message);
        };
        ports.on.pill_exists = [this] { return pill_made; };
        ports.on.pill_visible = [this] { return pill_shown; };
        ports.on.pill_place = [this] { log.push_back("pill place"); };
        ports.on.pill_store_size = [this](double w, double h) { sizes.push_back({w, h}); };
        links->on.release_hotkeys = [this] { log.push_back("release hotkeys"); };
        links->on.register_hotkeys = [this] {
            log.push_back("register hotkeys");
            state::HotkeyStatus s;
            s.bar_error = "taken";
            *app->hotkeys().lock_or_die() = s;
            return s;
        };
        links->on.test_copy = [this] { return test_copy; };
        d = std::make_unique<Dispatcher>(env);
        register_dictation_commands(*d, links);
    }

    Answer call(std::string_view name, Json body = Json::object(), const std::string& label = "main") {
        auto p = std::make_shared<std::promise<Answer>>();
        auto f = p->get_future();
        EXPECT_TRUE(d->invoke(name, std::move(body), label, [p](Answer a) { p->set_value(std::move(a)); }));
        if (f.wait_for(10s) != std::future_status::ready) return Answer::error("no answer");
        return f.get();
    }
    json::OJson value(std::string_view name, Json body = Json::object(), const std::string& label = "main") {
        Answer a = call(name, std::move(body), label);
        EXPECT_EQ(a.kind, Answer::Kind::Value) << a.error_text();
        return a.kind == Answer::Kind::Value ? json::parse_ordered(a.json_text).value() : json::OJson("<error>");
    }
    std::string error(std::string_view name, Json body = Json::object()) {
        Answer a = call(name, std::move(body));
        EXPECT_EQ(a.kind, Answer::Kind::Error) << a.json_text;
        return a.kind == Answer::Kind::Error ? a.error_text() : "";
    }
    // The key events sent so far, by kind.
    ChannelPtr<hotkey::KeyEvent> keys() {
        auto ch = make_channel<hotkey::KeyEvent>();
        EXPECT_TRUE(app->set_dictation_events(ch));
        return ch;
    }
    std::vector<uint32_t> drain(const ChannelPtr<hotkey::KeyEvent>& ch) {
        std::vector<uint32_t> out;
        while (auto e = ch->try_recv()) out.push_back(e->kind);
        return out;
    }
    std::vector<std::string> event_names() {
        std::vector<std::string> out;
        for (const auto& e : events.history()) out.push_back(e.name + " " + e.payload);
        return out;
    }
};

const json::OJson kAllNull = json::OJson::parse(
    R"({"dictate_error":null,"paste_last_error":null,"hands_free_error":null,"record_error":null,"snip_error":null,"bar_error":null})");

}  // namespace

TEST(DictationCommands, ValidateShortcutTable) {
    Fixture f;
    const std::string no_mod = "Add Ctrl, Alt, Shift or Super so normal typing isn't caught";
    const std::string reserved = "Ctrl+Alt+R is reserved for meeting recording";
    struct Case {
        std::string text;
        std::optional<std::string> label;  // else the error
        std::string error;
    } cases[] = {
        {"ctrl+shift+space", "Ctrl+Shift+Space", ""},
        {"Win + F5", "Win+F5", ""},
        {"F13", "F13", ""},
        {"F24", "F24", ""},
        {"F12", std::nullopt, no_mod},
        {"a", std::nullopt, no_mod},
        {"ctrl+alt", std::nullopt, "\"ctrl+alt\" needs a key, not only modifiers"},
        {"", std::nullopt, "\"\" needs a key, not only modifiers"},
        {"ctrl+a+b", std::nullopt, "\"ctrl+a+b\" has more than one key"},
        {"ctrl+a+foo", std::nullopt, "\"ctrl+a+foo\" has more than one key"},
        {"ctrl+foo+bar", std::nullopt, "Unknown key \"foo\""},
        {"alt+ctrl+r", std::nullopt, reserved},
        {"control+alt+R", std::nullopt, reserved},
        {"Ctrl+Alt+Shift+R", "Ctrl+Alt+Shift+R", ""},
        {"cmd+k", "Win+K", ""},
        {"ctrl++space", "Ctrl+Space", ""},
        {"shift+ctrl+ctrl+`", "Ctrl+Shift+`", ""},
        {"meta+backslash", std::nullopt, "Unknown key \"backslash\""},
        {"super+\\", "Win+\\", ""},
        {"alt+PageDown", "Alt+PageDown", ""},
    };
    for (const auto& c : cases) {
        Answer a = f.call("validate_shortcut", Json{{"text", c.text}});
        if (c.label) {
            EXPECT_EQ(a.json_text, json::write(Json(*c.label))) << c.text << ": " << a.error_text();
        } else {
            EXPECT_EQ(a.kind, Answer::Kind::Error) << c.text;
            EXPECT_EQ(a.error_text(), c.error) << c.text;
        }
    }
    // A huge text gets a sentence, not a crash.
    Answer big = f.call("validate_shortcut", Json{{"text", std::string(10 * 1024, 'x')}});
    EXPECT_EQ(big.kind, Answer::Kind::Error);
    EXPECT_EQ(big.error_text().rfind("Unknown key \"xxx", 0), 0u);
    EXPECT_EQ(f.error("validate_shortcut", Json{{"text", 5}}).rfind("invalid args `text`", 0), 0u);
}

TEST(DictationCommands, KeyEventsGoToTheDictationThreadInOrder) {
    Fixture f;
    // Before the dictation thread's channel exists nothing is sent and nothing fails.
    EXPECT_EQ(f.value("dictation_cancel"), nullptr);
    EXPECT_EQ(f.value("pill_action", Json{{"action", "stop"}}), nullptr);
    auto ch = f.keys();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(f.value("pill_action", Json{{"action", "cancel"}}), nullptr);
    EXPECT_EQ(f.value("pill_action", Json{{"action", "stop"}}), nullptr);
    EXPECT_EQ(f.value("pill_action", Json{{"action", "CANCEL"}}), nullptr);
    EXPECT_EQ(f.value("pill_action", Json{{"action", "open"}}), nullptr);
    EXPECT_EQ(f.value("dictation_cancel"), nullptr);
    for (const char* e : {"dictate_down", "dictate_up", "hands_free", "hands_free_up"})
        EXPECT_EQ(f.value("test_hotkey", Json{{"event", e}}), nullptr);
    EXPECT_EQ(f.value("test_hotkey", Json{{"event", "esc"}}), nullptr);
    auto last = ch->try_recv();
    std::vector<uint32_t> kinds;
    std::optional<hotkey::KeyEvent> esc;
    for (auto e = std::move(last); e; e = ch->try_recv()) {
        kinds.push_back(e->kind);
        if (e->kind == 4) esc = *e;
    }
    EXPECT_EQ(kinds, (std::vector<uint32_t>{10, 9, 10, 0, 1, 2, 3, 4}));
    ASSERT_TRUE(esc);
    EXPECT_GE(esc->time, before);  // stamped with the moment it was sent

    EXPECT_EQ(f.error("test_hotkey", Json{{"event", "ESC"}}), "Unknown event");
    f.test_copy = false;
    EXPECT_EQ(f.error("test_hotkey", Json{{"event", "esc"}}), "Only in test copies");
    EXPECT_TRUE(f.drain(ch).empty());
    EXPECT_TRUE(f.log.empty());  // none of these touched the main window or the pill
}

TEST(DictationCommands, PillOpensPagesAndSwitchesTheMicrophone) {
    Fixture f;
    EXPECT_EQ(f.value("pill_action", Json{{"action", "open:"}}), nullptr);
    EXPECT_EQ(f.value("pill_action", Json{{"action", "open:notes-webhooks"}}), nullptr);
    EXPECT_EQ(f.log, (std::vector<std::string>{"show main ''", "show main 'notes-webhooks'"}));
    f.log.clear();
    EXPECT_TRUE(f.event_names().empty());

    f.app->update_settings([](settings::Settings& s) { s.audio.input_device = "usb-headset"; });
    log::Capture cap;
    EXPECT_EQ(f.value("pill_action", Json{{"action", "use_mic:"}}), nullptr);
    EXPECT_EQ(f.log, (std::vector<std::string>{
                         "apply usb-headset -> ",
                         "pill notice Dictation now uses that mic. Change it in Settings \u203a Dictation"}));
    EXPECT_EQ(f.event_names(), std::vector<std::string>{"setup-changed null"});
    auto file = json::parse(testkit::read_text(f.tmp / "settings.json")).value();
    EXPECT_EQ(file["audio"]["input_device"], "");
    EXPECT_TRUE(cap.contains("dictation microphone changed from the pill"));

    f.log.clear();
    EXPECT_EQ(f.value("pill_action", Json{{"action", "use_mic:alsa_input.pci-0000"}}), nullptr);
    EXPECT_EQ(f.app->settings().audio.input_device, "alsa_input.pci-0000");
    EXPECT_EQ(f.log.front(), "apply  -> alsa_input.pci-0000");
    EXPECT_EQ(f.error("pill_action", Json::object()).rfind("invalid args `action`", 0), 0u);
}

TEST(DictationCommands, PillResizeClampsAndReplacesOnlyAShownPill) {
    Fixture f;
    EXPECT_EQ(f.value("pill_resize", Json{{"width", 10}, {"height", 1000}}), nullptr);
    EXPECT_EQ(f.value("pill_resize", Json{{"width", 240.5}, {"height", 36}}), nullptr);
    EXPECT_EQ(f.value("pill_resize", Json{{"width", 1e308}, {"height", -1e308}}), nullptr);
    EXPECT_EQ(f.sizes, (std::vector<std::pair<double, double>>{{40, 400}, {240.5, 36}, {1600, 20}}));
    EXPECT_TRUE(f.log.empty());  // hidden: takes the size when next shown

    f.pill_shown = true;
    EXPECT_EQ(f.value("pill_resize", Json{{"width", 300}, {"height", 50}}), nullptr);
    EXPECT_EQ(f.log, std::vector<std::string>{"pill place"});

    EXPECT_EQ(f.error("pill_resize", Json{{"width", "300"}, {"height", 50}}).rfind("invalid args `width`", 0), 0u);
    EXPECT_EQ(f.error("pill_resize", Json{{"width", 300}}).rfind("invalid args `height`", 0), 0u);
    f.pill_made = false;
    EXPECT_EQ(f.value("pill_resize", Json{{"width", 100}, {"height", 30}}), nullptr);
    EXPECT_EQ(f.sizes.size(), 4u);
}

TEST(DictationCommands, AcceptDictationKeepsTheCallingWindowAtMostOnce) {
    Fixture f;
    EXPECT_EQ(f.value("set_accept_dictation", Json{{"on", true}}, "note-editor"), nullptr);
    EXPECT_EQ(f.value("set_accept_dictation", Json{{"on", true}}, "note-editor"), nullptr);
    EXPECT_EQ(f.value("set_accept_dictation", Json{{"on", true}}, "main"), nullptr);
    EXPECT_EQ(**f.accepting.lock(), (std::set<std::string>{"main", "note-editor"}));
    EXPECT_EQ(f.value("set_accept_dictation", Json{{"on", false}}, "note-editor"), nullptr);
    EXPECT_EQ(**f.accepting.lock(), std::set<std::string>{"main"});
    // The window comes from the caller, never from the arguments.
    EXPECT_EQ(f.value("set_accept_dictation", Json{{"on", true}, {"label", "live"}}, "main"), nullptr);
    EXPECT_EQ(**f.accepting.lock(), std::set<std::string>{"main"});
    Answer a = f.call("set_accept_dictation", Json{{"on", true}}, "");
    EXPECT_EQ(a.error_text(), "current webview is not a WebviewWindow");
    f.accepting.poison();
    EXPECT_EQ(f.value("set_accept_dictation", Json{{"on", false}}, "main"), nullptr);
}

TEST(DictationCommands, SuspendKeysKeepsTheStoredRegistration) {
    Fixture f;
    state::HotkeyStatus earlier;
    earlier.hands_free_error = "Ctrl+Shift+Space is used by another program";
    *f.app->hotkeys().lock_or_die() = earlier;

    EXPECT_EQ(f.value("suspend_keys", Json{{"on", true}}), kAllNull);
    EXPECT_EQ(f.log, std::vector<std::string>{"release hotkeys"});
    json::OJson stored = f.value("registration");
    EXPECT_EQ(stored["hands_free_error"], "Ctrl+Shift+Space is used by another program");

    json::OJson again = f.value("suspend_keys", Json{{"on", false}});
    EXPECT_EQ(again["bar_error"], "taken");
    EXPECT_EQ(again["hands_free_error"], nullptr);
    EXPECT_EQ(f.value("registration"), again);
    EXPECT_EQ(f.log, (std::vector<std::string>{"release hotkeys", "register hotkeys"}));
    EXPECT_EQ(f.error("suspend_keys", Json{{"on", "yes"}}).rfind("invalid args `on`", 0), 0u);
}
