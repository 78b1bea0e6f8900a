// The tray's actions and the pill's port as the running program binds them, with the neighbours
// (updater, links, setup, recording bar) as fake ports filled by the test.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/log.hpp"
#include "hotkey/register.hpp"
#include "lib/tray_pill.hpp"
#include "mainwin/fake_windows.hpp"
#include "testkit/fake_ports.hpp"

using namespace mondrel;

namespace {

struct Desk {
    testkit::FakePorts fake;
    testkit::FakePorts::Members& on = fake.on;
    std::vector<std::string> seen;
    // The application without a state; the main window and the end write what was asked.
    struct FakeDesk final : lib::TrayDesk {
        Desk& d;
        explicit FakeDesk(Desk& d) : d(d) {}
        std::optional<lib::AppHandle> app() override { return lib::AppHandle{nullptr, &d.fake.ports(), nullptr, nullptr}; }
        void show_main(const std::optional<std::string>& page) override { d.seen.push_back("show " + page.value_or("-")); }
        std::vector<lib::Rect> monitors() override { return {}; }
        void quit() override { d.seen.emplace_back("quit"); }
    };
    std::shared_ptr<FakeDesk> desk = std::make_shared<FakeDesk>(*this);
    Desk() {
        on.spawn = [this](const std::string& name, std::function<void()> body) {
            seen.push_back("thread '" + name + "'");
            body();
        };
    }
};

}  // namespace

TEST(TrayActions, PausingTwiceLeavesTheDictationKeysOutThenTakesThemBack) {
    tray::register_tray();
    testkit::FakePorts fake;
    auto& h = fake.on;
    std::vector<size_t> keys;
    int refreshes = 0;
    h.settings = []() -> std::optional<settings::Settings> { return settings::Settings::defaults(); };
    h.reregister_hotkeys = [&](const settings::Settings& s) {
        const auto planned = lib::plan_hotkeys(s, tray::dictation_paused()).request;
        keys.push_back(size_t(std::count_if(planned.begin(), planned.end(), [](const auto& k) { return k.has_value(); })));
    };
    h.refresh_tray = [&] { ++refreshes; };
    log::Capture cap;
    lib::set_dictation_paused(fake.ports(), true);
    const tray::Condition paused = lib::tray_condition(fake.ports(), lib::RecordingState::None, {});
    EXPECT_TRUE(paused.dictation_paused);
    EXPECT_EQ(tray::tooltip("Ctrl+Space", paused), "Quevra Voice \xE2\x80\x94 dictation paused");
    lib::set_dictation_paused(fake.ports(), false);
    EXPECT_EQ(tray::tooltip("Ctrl+Space", lib::tray_condition(fake.ports(), lib::RecordingState::None, {})), "Quevra Voice \xE2\x80\x94 Ctrl+Space to dictate");
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_LT(keys[0], keys[1]);
    EXPECT_EQ(refreshes, 2);
    std::vector<std::string> lines;
    for (auto& l : cap.lines())
        if (l.target == "mondrel_lib" && l.message.rfind("dictation ", 0) == 0) lines.push_back(l.message);
    EXPECT_EQ(lines, (std::vector<std::string>{"dictation paused", "dictation resumed"}));
}

TEST(TrayActions, ConditionCarriesTheRecordingAndReadsTheUpdater) {
    testkit::FakePorts fake;
    fake.on.update_ready = [] { return true; };
    const tray::Condition now = lib::tray_condition(fake.ports(), lib::RecordingState::Paused, {{3, "x"}});
    EXPECT_EQ(now.recording, tray::Condition::Recording::Paused);
    EXPECT_TRUE(now.update_ready);
    EXPECT_EQ(now.recent.size(), 1u);
    EXPECT_EQ(tray::variant(now), tray::Variant::RecordingPaused);
}

TEST(TrayActions, UpdateInstallsWhenReadyElseOpensTheUpdatesPageAndChecks) {
    Desk d;
    bool ready = true;
    d.on.update_ready = [&] { return ready; };
    d.on.install_update = [&]() -> std::optional<std::string> {
        d.seen.emplace_back("install");
        return std::string("Dictation is busy");
    };
    d.on.check_for_update = [&] { d.seen.emplace_back("check"); };
    const auto actions = lib::tray_actions(d.desk);
    const tray::Actions& a = *actions;
    log::Capture cap;
    tray::on_menu("update", a);
    EXPECT_EQ(d.seen, (std::vector<std::string>{"thread ''", "install"}));
    EXPECT_TRUE(cap.contains("install from tray failed: Dictation is busy"));
    ready = false;
    d.seen.clear();
    tray::on_menu("update", a);
    EXPECT_EQ(d.seen, (std::vector<std::string>{"show updates", "check"}));
}

TEST(TrayActions, ManualSetupBarQuitAndIconClickReachTheirPorts) {
    Desk d;
    std::optional<std::string> link_problem;
    d.on.open_link = [&](const std::string& url) {
        d.seen.push_back("open " + url);
        return link_problem;
    };
    d.on.setup_skip = [&] { d.seen.emplace_back("skip"); };
    d.on.setup_restart = [&] { d.seen.emplace_back("restart"); };
    bool recording = false;
    d.on.recbar_show = [&] {
        d.seen.emplace_back("bar");
        return recording;
    };
    const auto actions = lib::tray_actions(d.desk);
    const tray::Actions& a = *actions;
    log::Capture cap;
    for (const char* id : {"manual", "setup_skip", "setup_restart", "show_bar", "open", "quit"}) tray::on_menu(id, a);
    tray::on_icon_click(a);
    recording = true;
    tray::on_icon_click(a);
    // The skip reads the keyring: it runs on a thread of the program's, not the menu's.
    EXPECT_EQ(d.seen, (std::vector<std::string>{"open " + tray::manual_url(), "thread ''", "skip", "restart", "bar",
                                                "show -", "show -", "quit", "bar", "show -", "bar"}));
    EXPECT_FALSE(cap.contains("opening the manual failed"));
    link_problem = "no browser";
    tray::on_menu("manual", a);
    EXPECT_TRUE(cap.contains("opening the manual failed: no browser"));
    // Without the application state the record, copy, reset and diagnostics items do nothing.
    d.seen.clear();
    for (const char* id : {"record", "copy_last", "recent:5", "reset_bar", "diagnostics"}) tray::on_menu(id, a);
    EXPECT_TRUE(d.seen.empty());
}

TEST(PillPort, TheRunningProgramsPortDrivesThePill) {
    mainwin::testing::FakeWindows windows;
    mainwin::testing::FakeWin w;
    w.visible = false;
    w.outer = w.inner = mainwin::Size{220, 56};
    windows.wins["pill"] = w;
    windows.foreground = mainwin::testing::monitor(0, 0, 1280, 800);
    std::vector<std::string> events;
    struct Host final : pill::Host {
        std::vector<std::string>& events;
        explicit Host(std::vector<std::string>& events) : events(events) {}
        void emit(const json::OJson& e) override { events.push_back(json::write(e)); }
        settings::Settings settings() override { return settings::Settings::defaults(); }
        void after(std::chrono::milliseconds, std::function<void()>) override {}
        uint64_t window_id() override { return 0; }
    } host(events);
    pill::Pill p(pill::Deps{&windows, &host});
    ports::Ports program;
    program.pill = &p;
    ports::PillPort& h = *program.pill;
    EXPECT_FALSE(h.pill_visible());
    // The dictation sink reaches the pill through its port.
    lib::AppDictationUi ui(lib::AppHandle{nullptr, &program, nullptr, nullptr});
    ui.show_pill(dictation::pill::Transcribing{});
    EXPECT_EQ(events, (std::vector<std::string>{R"({"gen":1,"state":"transcribing","idle_pill":false})"}));
    EXPECT_TRUE(h.pill_visible());
    windows.calls.clear();
    h.pill_place();
    EXPECT_EQ(windows.calls, (std::vector<std::string>{"pill:place 530,732 220x56"}));
    h.pill_hide();
    EXPECT_FALSE(h.pill_visible());
    EXPECT_EQ(windows.calls.back(), "pill:hide_now");
}
