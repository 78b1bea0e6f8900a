// Typing and pasting into another X client under a private Xvfb.
#include <gtest/gtest.h>

#include <thread>

#include "core/log.hpp"
#include "hotkey/xtestkit.hpp"
#include "insert/target.hpp"
#include "insert/text.hpp"
#include "testkit/testkit.hpp"
#include "x11_target.hpp"

namespace mondrel::insert {
namespace {

using namespace std::chrono_literals;

TEST(InsertX11, TypesLinesAndCharactersWithoutAKey) {
    xtest::Xvfb x;
    ASSERT_TRUE(x.ok());
    xtest::TargetClient target;
    ASSERT_TRUE(target.ok());
    auto keys = platform::make_x11_key_injector();
    ASSERT_TRUE(keys);
    const std::string want = "aB\nb\xC3\xA9\xF0\x9F\x98\x80 ~";
    EXPECT_TRUE(type_text(keys.get(), real_clock(), "aB\r\nb\xC3\xA9\xF0\x9F\x98\x80 ~"));
    target.wait_for(want.size());
    EXPECT_EQ(target.text(), want);
    EXPECT_FALSE(keys->modifiers_down());
    xtest::Client user;
    ASSERT_TRUE(user.ok());
    user.press("Control_L");
    EXPECT_TRUE(keys->modifiers_down());
    user.release("Control_L");
    EXPECT_FALSE(keys->modifiers_down());
}

// A busy app reads a key's symbol long after it was sent: the character on a borrowed keycode
// must still be there when it looks.
TEST(InsertX11, AnAppSlowToReadItsKeysStillGetsCharactersWithoutAKey) {
    xtest::Xvfb x;
    ASSERT_TRUE(x.ok());
    xtest::TargetClient target(300ms);
    ASSERT_TRUE(target.ok());
    auto keys = platform::make_x11_key_injector();
    ASSERT_TRUE(keys);
    const std::string want = "\xC3\xA9\xF0\x9F\x98\x80\xE2\x82\xAC";
    EXPECT_TRUE(type_text(keys.get(), real_clock(), want));
    target.wait_for(want.size(), 10000);
    EXPECT_EQ(target.text(), want);
}

TEST(InsertX11, ForegroundIsTheFocusedClient) {
    xtest::Xvfb x;
    ASSERT_TRUE(x.ok());
    xtest::TargetClient target;
    ASSERT_TRUE(target.ok());
    TargetProbe probe;
    probe.focus = platform::make_x11_window_focus();
    ASSERT_TRUE(probe.focus);
    probe.own_pid = [] { return 1u; };  // pretend the client is another program
    TargetWindow t = foreground_target(probe);
    EXPECT_EQ(t.window_id, target.window());
    EXPECT_EQ(t.process_id, platform::own_pid());
    EXPECT_TRUE(t.exe.has_value());
    EXPECT_FALSE(t.own);
    probe.own_pid = platform::own_pid;
    EXPECT_TRUE(foreground_target(probe).own);
}

TEST(InsertX11, PasteThenTheEarlierClipboardComesBack) {
    xtest::Xvfb x;
    ASSERT_TRUE(x.ok());
    xtest::TargetClient target;
    ASSERT_TRUE(target.ok());
    int owner = xtest::xclip_own("earlier");
    ASSERT_GT(owner, 0);
    testkit::wait_for([] { return xtest::xclip({"-o", "-selection", "clipboard"}) == "earlier"; }, 10s);
    log::Capture cap;
    auto worker = clipboard::spawn_worker();
    auto keys = platform::make_x11_key_injector();
    ASSERT_TRUE(keys);
    settings::Dictation d;
    InsertContext ctx{worker.get(), keys.get(), real_clock()};
    auto snap = clipboard::snapshot(*worker);
    EXPECT_EQ(insert_text(ctx, d, false, false, "dictated text ", snap), (InsertOutcome{InsertVia::Paste, std::nullopt}));
    EXPECT_TRUE(target.wait_for(14));
    EXPECT_EQ(target.text(), "dictated text ");
    testkit::wait_for([&] { return cap.contains("clipboard restored ("); }, 10s);  // restore_delay_ms 400
    EXPECT_EQ(xtest::xclip({"-o", "-selection", "clipboard"}), "earlier");
    clipboard::quit(*worker);
    xtest::stop_process(owner);
}

// The user's clipboard belongs to an application that takes 150 ms over each answer.
TEST(InsertX11, SlowOwnerIsNotAskedAgainAtThePasteAndComesBackWhole) {
    xtest::Xvfb x;
    ASSERT_TRUE(x.ok());
    xtest::TargetClient target;
    ASSERT_TRUE(target.ok());
    xtest::SlowOwner owner("the user's own words", 150ms);
    ASSERT_TRUE(owner.ok());
    auto worker = clipboard::spawn_worker();
    auto keys = platform::make_x11_key_injector();
    ASSERT_TRUE(keys);
    settings::Dictation d;
    InsertContext ctx{worker.get(), keys.get(), real_clock()};
    auto snap = clipboard::snapshot(*worker);  // taken while the user speaks
    ASSERT_TRUE(snap);
    const int asked = owner.answered();
    EXPECT_EQ(insert_text(ctx, d, false, false, "dictated text ", snap), (InsertOutcome{InsertVia::Paste, std::nullopt}));
    EXPECT_EQ(owner.answered(), asked);  // the paste didn't read the clipboard again
    EXPECT_TRUE(target.wait_for(14));
    EXPECT_EQ(target.text(), "dictated text ");
    EXPECT_TRUE(testkit::wait_for(
        [] { return xtest::xclip({"-o", "-selection", "clipboard"}) == "the user's own words"; }, 5s));

    // The user copies during the paste: what they copied stays.
    snap = clipboard::snapshot(*worker);
    ASSERT_TRUE(snap);
    d.restore_delay_ms = 1000;
    EXPECT_EQ(insert_text(ctx, d, false, false, "more ", snap), (InsertOutcome{InsertVia::Paste, std::nullopt}));
    owner.copy("copied meanwhile");
    EXPECT_TRUE(target.wait_for(19));
    xtest::Client user;
    ASSERT_TRUE(user.ok());
    EXPECT_FALSE(testkit::wait_for([&] { return user.clipboard_owner() != owner.window(); }, 1500ms));
    clipboard::quit(*worker);
}

// An owner that never answers in time: the clipboard can't be saved, so it isn't pasted over.
TEST(InsertX11, ClipboardThatCannotBeSavedIsLeftAndTheTextTyped) {
    xtest::Xvfb x;
    ASSERT_TRUE(x.ok());
    xtest::TargetClient target;
    ASSERT_TRUE(target.ok());
    xtest::SlowOwner owner("the user's own words", 2500ms);
    ASSERT_TRUE(owner.ok());
    auto worker = clipboard::spawn_worker();
    auto keys = platform::make_x11_key_injector();
    ASSERT_TRUE(keys);
    settings::Dictation d;
    InsertContext ctx{worker.get(), keys.get(), real_clock()};
    EXPECT_FALSE(clipboard::snapshot(*worker).has_value());
    EXPECT_EQ(insert_text(ctx, d, false, false, "typed ", std::nullopt), (InsertOutcome{InsertVia::Type, std::nullopt}));
    EXPECT_TRUE(target.wait_for(6));
    EXPECT_EQ(target.text(), "typed ");
    xtest::Client user;
    ASSERT_TRUE(user.ok());
    EXPECT_EQ(user.clipboard_owner(), owner.window());
    clipboard::quit(*worker);
}

}  // namespace
}  // namespace mondrel::insert
