// Typing, pasting and the clipboard fallbacks, with a recording keyboard and a fake clipboard.
#include "insert/text.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "insert/target.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/fakes/clipboard.hpp"
#include "testkit/fakes/key_injector.hpp"

namespace mondrel::insert {
namespace {

using platform::FakeClipboard;
using platform::FakeKeyInjector;
using platform::SynthKey;
using Key = SynthKey::Key;

std::vector<SynthKey> flat(const FakeKeyInjector& k) {
    std::vector<SynthKey> out;
    for (const auto& b : k.batches) out.insert(out.end(), b.begin(), b.end());
    return out;
}

TEST(TypeText, HundredCharactersGoInFourBatches) {
    FakeKeyInjector keys;
    FakeClock clock;
    EXPECT_TRUE(type_text(&keys, clock, std::string(100, 'x')));
    std::vector<size_t> sizes;
    for (const auto& b : keys.batches) sizes.push_back(b.size());
    EXPECT_EQ(sizes, (std::vector<size_t>{64, 64, 64, 8}));
    EXPECT_EQ(clock.elapsed(), std::chrono::milliseconds(8));
}

TEST(TypeText, LineBreaksAndCharactersAboveTheBasicPlane) {
    FakeKeyInjector keys;
    FakeClock clock;
    EXPECT_TRUE(type_text(&keys, clock, "a\r\nb\xF0\x9F\x98\x80\rc"));
    const std::vector<SynthKey> want = {
        {Key::Unicode, 'a', false},     {Key::Unicode, 'a', true},      {Key::Return, 0, false},
        {Key::Return, 0, true},         {Key::Unicode, 'b', false},     {Key::Unicode, 'b', true},
        {Key::Unicode, 0x1F600, false}, {Key::Unicode, 0x1F600, true},  {Key::Unicode, '\r', false},
        {Key::Unicode, '\r', true},     {Key::Unicode, 'c', false},     {Key::Unicode, 'c', true},
    };
    EXPECT_EQ(flat(keys), want);
}

TEST(TypeText, RefusedBatchIsReportedButTypingGoesOn) {
    FakeKeyInjector keys;
    keys.refuse = true;
    FakeClock clock;
    EXPECT_FALSE(type_text(&keys, clock, std::string(40, 'x')));
    EXPECT_EQ(keys.batches.size(), 2u);
    EXPECT_TRUE(type_text(&keys, clock, ""));
}

TEST(WaitForModifiers, GivesUpAfterHalfASecond) {
    FakeKeyInjector keys;
    keys.modifiers_down_polls = -1;  // held for ever
    FakeClock clock;
    log::Capture logs;
    wait_for_modifiers(&keys, clock);
    EXPECT_EQ(clock.elapsed(), std::chrono::milliseconds(500));
    EXPECT_TRUE(logs.contains("modifiers still held after 500 ms; inserting anyway"));

    FakeKeyInjector brief;
    brief.modifiers_down_polls = 3;
    FakeClock c2;
    log::Capture quiet;
    wait_for_modifiers(&brief, c2);
    EXPECT_EQ(c2.elapsed(), std::chrono::milliseconds(15));
    EXPECT_FALSE(quiet.contains("modifiers still held"));
}

struct Fixture {
    std::shared_ptr<FakeClipboard> clip = std::make_shared<FakeClipboard>();
    std::shared_ptr<clipboard::ClipboardWorker> worker;
    FakeKeyInjector keys;
    FakeClock clock;
    settings::Dictation d;
    Fixture() { worker = clipboard::spawn_worker([c = clip] { return c->backend(); }); }
    ~Fixture() {
        clip->block(false);
        clipboard::quit(*worker);
    }
    InsertOutcome insert(bool own, bool admin, const std::string& text,
                         std::optional<clipboard::ClipboardSnapshot> snap = std::nullopt) {
        InsertContext ctx{worker.get(), &keys, clock};
        return insert_text(ctx, d, own, admin, text, std::move(snap));
    }
    std::string clipboard_text() {
        for (const auto& e : clip->content())
            if (e.format == FakeClipboard::kText) return e.data;
        return "";
    }
};

TEST(InsertText, OwnAndAdminWindowsOnlyGetACopy) {
    Fixture f;
    EXPECT_EQ(f.insert(true, false, "hi "), (InsertOutcome{InsertVia::Copied, kNoticeOwn}));
    EXPECT_EQ(f.clipboard_text(), "hi ");
    EXPECT_EQ(f.insert(false, true, "yo "), (InsertOutcome{InsertVia::Copied, kNoticeAdmin}));
    EXPECT_EQ(f.clipboard_text(), "yo ");
    EXPECT_TRUE(f.keys.batches.empty());
    EXPECT_EQ(std::string(kNoticeOwn), "Copied \xE2\x80\x94 click a text box in Quevra Voice first");
}

TEST(InsertText, TypingAndItsFallback) {
    Fixture f;
    f.d.insert_method = settings::InsertMethod::Type;
    EXPECT_EQ(f.insert(false, false, "ab"), (InsertOutcome{InsertVia::Type, std::nullopt}));
    EXPECT_EQ(f.clip->writes().size(), 0u);
    f.keys.refuse = true;
    EXPECT_EQ(f.insert(false, false, "ab"), (InsertOutcome{InsertVia::Copied, kNoticeTypingBlocked}));
    EXPECT_EQ(f.clipboard_text(), "ab");
}

TEST(InsertText, PasteSendsTheKeysAndRestoresTheEarlierClipboard) {
    Fixture f;
    f.d.restore_delay_ms = 0;
    f.clip->copy({{FakeClipboard::kText, "mine", 0, 8}});
    auto snap = clipboard::snapshot(*f.worker);
    EXPECT_EQ(f.insert(false, false, "dictated ", snap), (InsertOutcome{InsertVia::Paste, std::nullopt}));
    EXPECT_EQ(flat(f.keys), (std::vector<SynthKey>{{Key::Control, 0, false},
                                                   {Key::V, 0, false},
                                                   {Key::V, 0, true},
                                                   {Key::Control, 0, true}}));
    ASSERT_GE(f.clip->writes().size(), 1u);
    EXPECT_TRUE(f.clip->writes()[0].private_marks);  // the pasted text is marked transient
    clipboard::snapshot(*f.worker);                   // served after the restore job
    EXPECT_EQ(f.clipboard_text(), "mine");
}

TEST(InsertText, UnchangedClipboardComesBackFromTheEarlySnapshotWithoutAnotherRead) {
    Fixture f;
    f.d.restore_delay_ms = 0;
    f.clip->copy({{FakeClipboard::kText, "mine", 0, 8}, {7, "<b>mine</b>", 0, 8}});
    auto snap = clipboard::snapshot(*f.worker);
    f.clip->set_unreadable(true);  // a second read would find nothing to save
    EXPECT_EQ(f.insert(false, false, "dictated ", snap), (InsertOutcome{InsertVia::Paste, std::nullopt}));
    clipboard::snapshot(*f.worker);  // served after the restore job
    auto back = f.clip->content();
    ASSERT_GE(back.size(), 2u);  // both formats, and the restore's private mark
    EXPECT_EQ(back[0], (platform::ClipboardEntry{FakeClipboard::kText, "mine", 0, 8}));
    EXPECT_EQ(back[1], (platform::ClipboardEntry{7, "<b>mine</b>", 0, 8}));

    // Copied during the recording: the newer content is read and comes back.
    f.clip->set_unreadable(false);
    f.keys.batches.clear();
    snap = clipboard::snapshot(*f.worker);
    f.clip->copy({{FakeClipboard::kText, "newer", 0, 8}});
    EXPECT_EQ(f.insert(false, false, "dictated ", snap), (InsertOutcome{InsertVia::Paste, std::nullopt}));
    clipboard::snapshot(*f.worker);
    EXPECT_EQ(f.clipboard_text(), "newer");
}

TEST(InsertText, ClipboardThatCannotBeSavedIsNotPastedOver) {
    Fixture f;
    f.clip->copy({{FakeClipboard::kText, "mine", 0, 8}});
    f.clip->set_unreadable(true);
    log::Capture logs;
    EXPECT_EQ(f.insert(false, false, "ok"), (InsertOutcome{InsertVia::Type, std::nullopt}));
    EXPECT_TRUE(logs.contains("clipboard couldn't be saved; typing instead"));
    EXPECT_TRUE(f.clip->writes().empty());
    f.keys.refuse = true;
    EXPECT_EQ(f.insert(false, false, "ok"), (InsertOutcome{InsertVia::Copied, kNoticeClipboardBusy}));
    EXPECT_TRUE(f.clip->writes().empty());
    EXPECT_EQ(f.clipboard_text(), "mine");
}

TEST(InsertText, WithoutAWorkerNothingIsCalledCopied) {
    FakeKeyInjector keys;
    FakeClock clock;
    settings::Dictation d;
    InsertContext ctx{nullptr, &keys, clock};
    const InsertOutcome busy{InsertVia::Copied, kNoticeClipboardBusy};
    EXPECT_EQ(insert_text(ctx, d, true, false, "a", std::nullopt), busy);
    EXPECT_EQ(insert_text(ctx, d, false, true, "a", std::nullopt), busy);
    EXPECT_EQ(insert_text(ctx, d, false, false, "a", std::nullopt), (InsertOutcome{InsertVia::Type, std::nullopt}));
    keys.refuse = true;
    EXPECT_EQ(insert_text(ctx, d, false, false, "a", std::nullopt), busy);
    d.insert_method = settings::InsertMethod::Type;
    EXPECT_EQ(insert_text(ctx, d, false, false, "a", std::nullopt), busy);
}

TEST(InsertText, ShiftInsertAndNoRestoreWhenOff) {
    Fixture f;
    f.d.paste_keys = settings::PasteKeys::ShiftInsert;
    f.d.restore_clipboard = false;
    f.clip->copy({{FakeClipboard::kText, "mine", 0, 8}});
    EXPECT_EQ(f.insert(false, false, "x"), (InsertOutcome{InsertVia::Paste, std::nullopt}));
    EXPECT_EQ(flat(f.keys)[0], (SynthKey{Key::Shift, 0, false}));
    EXPECT_EQ(flat(f.keys)[1], (SynthKey{Key::Insert, 0, false}));
    clipboard::snapshot(*f.worker);
    EXPECT_EQ(f.clipboard_text(), "x");
}

TEST(InsertText, RefusedPasteKeysLeaveTheText) {
    Fixture f;
    f.keys.refuse = true;
    EXPECT_EQ(f.insert(false, false, "x"), (InsertOutcome{InsertVia::Copied, kNoticePasteBlocked}));
    EXPECT_EQ(f.clipboard_text(), "x");
}

TEST(InsertText, StuckClipboardTypesInstead) {
    Fixture f;
    f.d.restore_clipboard = false;  // one stuck job is enough
    f.clip->block(true);
    log::Capture logs;
    EXPECT_EQ(f.insert(false, false, "ok"), (InsertOutcome{InsertVia::Type, std::nullopt}));
    EXPECT_TRUE(logs.contains("clipboard unavailable; typing instead"));
    f.clip->block(false);
}

class FakeFocus : public platform::WindowFocus {
public:
    platform::ForegroundWindow fg;
    platform::ForegroundWindow foreground() override { return fg; }
    bool activate(uint64_t) override { return true; }
};

TEST(ForegroundTarget, Cases) {
    auto focus = std::make_shared<FakeFocus>();
    TargetProbe probe;
    probe.focus = focus;
    probe.own_pid = [] { return 100u; };
    uint32_t our_euid = 1000;
    std::optional<uint32_t> their_euid = 1000;
    std::optional<std::string> exe = "/usr/bin/Gedit";
    probe.own_euid = [&] { return our_euid; };
    probe.euid_of = [&](uint32_t) { return their_euid; };
    probe.exe_path = [&](uint32_t) { return exe; };

    EXPECT_EQ(foreground_target(probe), TargetWindow{});  // nothing in front
    focus->fg = {7, 100};
    EXPECT_EQ(foreground_target(probe), (TargetWindow{std::nullopt, 7, 100, true, false}));
    focus->fg = {8, 0};  // no _NET_WM_PID
    EXPECT_EQ(foreground_target(probe), (TargetWindow{std::nullopt, 8, 0, false, false}));
    focus->fg = {9, 200};
    EXPECT_EQ(foreground_target(probe), (TargetWindow{"gedit", 9, 200, false, false}));
    their_euid = 0;
    EXPECT_TRUE(foreground_target(probe).admin);
    our_euid = 0;
    EXPECT_FALSE(foreground_target(probe).admin);
    our_euid = 1000;
    their_euid = std::nullopt;  // unreadable counts as elevated
    exe = std::nullopt;
    EXPECT_EQ(foreground_target(probe), (TargetWindow{std::nullopt, 9, 200, false, true}));
    EXPECT_EQ(is_elevated(probe, 200), Elevation::Unknown);
}

TEST(ForegroundTarget, NoDisplayMeansNoWindow) {
    TargetProbe probe;
    EXPECT_EQ(foreground_target(probe).window_id, 0u);
}

}  // namespace
}  // namespace mondrel::insert
