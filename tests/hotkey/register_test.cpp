// Registering the keys of the settings on a real X server (a private Xvfb) through the hotkey
// thread, with a second client playing another application.
#include <gtest/gtest.h>

#include "core/log.hpp"
#include "hotkey/register.hpp"
#include "hotkey/xtestkit.hpp"

namespace mondrel::lib {
namespace {

using namespace std::chrono_literals;
using xtest::Client;
using xtest::Xvfb;

class Registration : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x.ok()) << "Xvfb didn't start";
        started = hotkey::start(events, real_clock());
        other = std::make_unique<Client>();
        ASSERT_TRUE(other->ok());
        with.handle = &started.handle;
        with.store = &store;
        with.pill_error = [this](const std::string& e) { pill.push_back(e); };
        with.emit = [this](const json::OJson& o) { emitted.push_back(json::write(o)); };
    }
    void TearDown() override {
        auto ack = make_channel<hotkey::Ack>();
        hotkey::send_control(started.handle, hotkey::Quit{ack});
        hotkey::Ack a;
        EXPECT_EQ(ack->recv_for(2s, a), RecvStatus::Ok);
        started.thread.join();
    }

    Xvfb x;
    ChannelPtr<hotkey::KeyEvent> events = make_channel<hotkey::KeyEvent>();
    hotkey::Started started;
    std::unique_ptr<Client> other;
    PoisonMutex<state::HotkeyStatus> store{"registration"};
    std::vector<std::string> pill;
    std::vector<std::string> emitted;
    HotkeyRegistration with;
};

TEST_F(Registration, KeyHeldByAnotherAppIsReportedEverywhere) {
    ASSERT_EQ(other->grab("space", xtest::kControl), 0);
    log::Capture logs;
    settings::Settings s;  // Ctrl+Space, Alt+Shift+V, hands-free off, Ctrl+Alt+N, Ctrl+Alt+B
    const state::HotkeyStatus status = register_hotkeys(s, with);

    const std::string in_use = "Ctrl+Space is in use by another app. Quit that app or choose another key.";
    EXPECT_EQ(status, (state::HotkeyStatus{in_use, {}, {}, {}, {}, {}}));
    EXPECT_EQ(*store.lock_or_die(), status);
    EXPECT_EQ(pill, std::vector<std::string>{in_use});
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0], "{\"dictate_error\":\"" + in_use +
                              "\",\"paste_last_error\":null,\"hands_free_error\":null,\"record_error\":null,"
                              "\"snip_error\":null,\"bar_error\":null}");
    EXPECT_TRUE(logs.contains("dictation key not registered: " + in_use));
    // The other keys are ours now.
    EXPECT_FALSE(other->can_grab("v", xtest::kAlt | xtest::kShift));
    EXPECT_FALSE(other->can_grab("n", xtest::kControl | xtest::kAlt));
    EXPECT_FALSE(other->can_grab("b", xtest::kControl | xtest::kAlt));
}

TEST_F(Registration, HandsFreeKeyOnlyInKeyMode) {
    settings::Settings s;
    for (auto mode : {settings::HandsFreeMode::Off, settings::HandsFreeMode::Tap}) {
        s.dictation.hands_free = mode;
        const auto status = register_hotkeys(s, with);
        EXPECT_EQ(status, state::HotkeyStatus{});
        EXPECT_TRUE(other->can_grab("space", xtest::kControl | xtest::kShift));
    }
    s.dictation.hands_free = settings::HandsFreeMode::Key;
    EXPECT_EQ(register_hotkeys(s, with), state::HotkeyStatus{});
    EXPECT_FALSE(other->can_grab("space", xtest::kControl | xtest::kShift));
    EXPECT_TRUE(pill.empty());
}

TEST_F(Registration, PausedLeavesDictationKeysFreeButShowsParseErrors) {
    settings::Settings s;
    s.dictation.hands_free = settings::HandsFreeMode::Key;
    s.dictation.paste_last_hotkey = "Ctrl+Foo";
    with.paused = true;
    const auto status = register_hotkeys(s, with);
    EXPECT_EQ(status, (state::HotkeyStatus{{}, "Unknown key \"Foo\"", {}, {}, {}, {}}));
    EXPECT_TRUE(other->can_grab("space", xtest::kControl));
    EXPECT_TRUE(other->can_grab("space", xtest::kControl | xtest::kShift));
    EXPECT_FALSE(other->can_grab("n", xtest::kControl | xtest::kAlt));
}

TEST_F(Registration, RecordKeyMayBeCtrlAltROthersMayNot) {
    settings::Settings s;
    s.notes.hotkey = "Ctrl+Alt+R";
    s.notes.bar_hotkey = "Alt+Ctrl+r";
    const auto status = register_hotkeys(s, with);
    EXPECT_EQ(status, (state::HotkeyStatus{{}, {}, {}, {}, {}, "Ctrl+Alt+R is reserved for meeting recording"}));
    EXPECT_FALSE(other->can_grab("r", xtest::kControl | xtest::kAlt));
}

TEST_F(Registration, BlankTextsRequestNothing) {
    settings::Settings s;
    s.dictation.hotkey = "";
    s.dictation.paste_last_hotkey = "";
    s.notes.hotkey.reset();
    s.notes.bar_hotkey = "";
    EXPECT_EQ(register_hotkeys(s, with), state::HotkeyStatus{});
    EXPECT_TRUE(other->can_grab("space", xtest::kControl));
    EXPECT_TRUE(other->can_grab("n", xtest::kControl | xtest::kAlt));
    EXPECT_EQ(emitted.size(), 1u);
}

TEST(RegistrationWithoutThread, NothingStoredOrSent) {
    PoisonMutex<state::HotkeyStatus> store{"registration"};
    *store.lock_or_die() = state::HotkeyStatus{"old", {}, {}, {}, {}, {}};
    int emitted = 0;
    HotkeyRegistration with;
    with.store = &store;
    with.emit = [&](const json::OJson&) { ++emitted; };
    settings::Settings s;
    s.dictation.hotkey = "Ctrl+Foo";
    EXPECT_EQ(register_hotkeys(s, with), state::HotkeyStatus{});
    EXPECT_EQ(emitted, 0);
    EXPECT_EQ(store.lock_or_die()->dictate_error, "old");
}

TEST(RegistrationWithoutThread, ApplicationBeforeTheHotkeyThread) {
    testkit::TempDir dir;
    state::AppState app(dir.path(), settings::Settings{});
    int emitted = 0;
    const auto status = register_hotkeys(app, false, {}, [&](const json::OJson&) { ++emitted; });
    EXPECT_EQ(status, state::HotkeyStatus{});
    EXPECT_EQ(emitted, 0);
}

}  // namespace
}  // namespace mondrel::lib
