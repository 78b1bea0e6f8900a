// The clipboard worker on a real X server (a private Xvfb), read and written by xclip and by
// other X clients.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "core/log.hpp"
#include "hotkey/xtestkit.hpp"
#include "insert/clipboard.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::platform {
void PrintTo(const ClipboardEntry& e, std::ostream* os) {
    *os << "{format " << e.format << ", " << e.data.size() << " bytes \"" << e.data.substr(0, 16) << "\", type "
        << e.type << ", bits " << e.bits << "}";
}
}  // namespace mondrel::platform

namespace mondrel::insert::clipboard {
namespace {

using namespace std::chrono_literals;
using xtest::xclip;

std::string targets() {
    auto t = xclip({"-o", "-selection", "clipboard", "-t", "TARGETS"});
    return t.value_or("<failed>");
}

std::optional<std::string> read(const std::string& target = "") {
    std::vector<std::string> args = {"-o", "-selection", "clipboard"};
    if (!target.empty()) {
        args.push_back("-t");
        args.push_back(target);
    }
    return xclip(args);
}

// Another application that owns the clipboard with the given entries, served from its own thread.
class OwnerApp {
public:
    explicit OwnerApp(std::vector<ClipboardEntry> entries) {
        std::promise<void> ready;
        auto owned = ready.get_future();
        t_ = std::thread([this, entries, &ready] {
            auto cb = platform::make_x11_clipboard();
            cb->write(entries, false);
            ready.set_value();
            while (!stop_) {
                platform::wait_readable({cb->fd()}, 20ms);
                cb->pump();
            }
        });
        owned.wait();
    }
    ~OwnerApp() {
        stop_ = true;
        t_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread t_;
};

class X11Clipboard : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x.ok()) << "Xvfb didn't start";
        w = spawn_worker();
    }
    void TearDown() override {
        if (w) quit(*w);
        for (int pid : xclips) xtest::stop_process(pid);
    }
    int own_with_xclip(const std::string& text) {
        int pid = xtest::xclip_own(text);
        xclips.push_back(pid);
        return pid;
    }

    xtest::Xvfb x;
    std::shared_ptr<ClipboardWorker> w;
    std::vector<int> xclips;
};

TEST_F(X11Clipboard, PrivateTextIsReadableAndMarked) {
    auto a = set_text(*w, "héllo", true);
    ASSERT_TRUE(a.ok);
    EXPECT_GT(a.sequence, 0u);
    EXPECT_EQ(read(), "héllo");
    EXPECT_EQ(read("text/plain;charset=utf-8"), "héllo");
    EXPECT_EQ(read("x-kde-passwordManagerHint"), "secret");
    std::string t = targets();
    for (const char* want : {"TARGETS", "UTF8_STRING", "text/plain;charset=utf-8", "x-kde-passwordManagerHint"})
        EXPECT_NE(t.find(want), std::string::npos) << want << " in " << t;
    EXPECT_FALSE(read("STRING"));  // not offered

    ASSERT_TRUE(set_text(*w, "plain", false).ok);
    EXPECT_EQ(targets().find("x-kde-passwordManagerHint"), std::string::npos);
}

TEST_F(X11Clipboard, EmptyTextAndEmptyPut) {
    ASSERT_TRUE(set_text(*w, "", false).ok);
    EXPECT_EQ(read(), "");
    EXPECT_TRUE(put(*w, {}));
    std::string t = targets();
    EXPECT_NE(t.find("TARGETS"), std::string::npos);
    EXPECT_EQ(t.find("UTF8_STRING"), std::string::npos);
    EXPECT_FALSE(read());
}

TEST_F(X11Clipboard, SequenceCountsEveryOwnerChange) {
    auto first = set_text(*w, "one", false);
    own_with_xclip("two");
    auto snap = snapshot(*w);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->sequence, first.sequence + 1);
    auto second = set_text(*w, "three", false);
    EXPECT_EQ(second.sequence, first.sequence + 2);
}

TEST_F(X11Clipboard, PasteThenRestoreBringsTheOldTextBack) {
    log::Capture cap;
    own_with_xclip("old text");
    auto snap = snapshot(*w);
    ASSERT_TRUE(snap);
    bool has_text = false;
    for (auto& e : snap->entries) has_text = has_text || e.data == "old text";
    EXPECT_TRUE(has_text);
    auto a = set_text(*w, "dictated", true);
    ASSERT_TRUE(a.ok);
    restore_later(*w, snap->entries, 400ms, a.sequence);
    EXPECT_EQ(read(), "dictated");  // answered during the delay
    testkit::wait_for([&] { return cap.contains("clipboard restored ("); }, 10s);
    EXPECT_EQ(read(), "old text");
    // Restored content is private unless it was marked already.
    EXPECT_EQ(read("x-kde-passwordManagerHint"), "secret");
    EXPECT_TRUE(cap.contains("clipboard restored ("));
}

TEST_F(X11Clipboard, CopyDuringTheDelayIsNotOverwritten) {
    log::Capture cap;
    own_with_xclip("old text");
    auto snap = snapshot(*w);
    ASSERT_TRUE(snap);
    auto a = set_text(*w, "dictated", true);
    restore_later(*w, snap->entries, 400ms, a.sequence);
    own_with_xclip("copied by the user");
    ASSERT_TRUE(snapshot(*w));  // served once the restore is over
    EXPECT_EQ(read(), "copied by the user");
    EXPECT_TRUE(cap.contains("clipboard changed after paste; not restoring"));
}

TEST_F(X11Clipboard, SnapshotKeepsEveryTargetIncludingLargeOnesSentInSteps) {
    std::string big(600 * 1024, 'x');
    for (size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + i % 26);
    std::vector<ClipboardEntry> offered = {
        {xtest::atom("UTF8_STRING"), "small text", 0, 8},
        {xtest::atom("application/x-big"), big, 0, 8},
        {xtest::atom("application/x-numbers"), std::string("\x01\x00\x00\x00\x02\x00\x00\x00", 8),
         xtest::atom("INTEGER"), 32},
    };
    {
        OwnerApp other(offered);
        auto snap = snapshot(*w);
        ASSERT_TRUE(snap);
        // The owner also lists the text under its second name.
        auto want = offered;
        want.push_back({xtest::atom("text/plain;charset=utf-8"), "small text", 0, 8});
        EXPECT_EQ(snap->entries, want);
        // Our own copy is served in steps as well once we own it.
        EXPECT_TRUE(put(*w, snap->entries));
    }
    EXPECT_TRUE(read("application/x-big") == big);
    EXPECT_EQ(read(), "small text");
}

TEST_F(X11Clipboard, FormatsOverTheLimitAreLeftOutAndTheRestKept) {
    quit(*w);
    w = spawn_worker([] { return platform::make_x11_clipboard(512 * 1024); });
    std::vector<ClipboardEntry> offered = {
        {xtest::atom("application/x-big"), std::string(600 * 1024, 'b'), 0, 8},
        {xtest::atom("application/x-medium"), std::string(300 * 1024, 'm'), 0, 8},
        {xtest::atom("application/x-also-big"), std::string(300 * 1024, 'c'), 0, 8},
        {xtest::atom("UTF8_STRING"), "small text", 0, 8},
    };
    OwnerApp other(offered);
    auto snap = snapshot(*w);
    ASSERT_TRUE(snap);
    ClipboardEntry plain{xtest::atom("text/plain;charset=utf-8"), "small text", 0, 8};
    EXPECT_EQ(snap->entries, (std::vector<ClipboardEntry>{offered[1], offered[3], plain}));
    EXPECT_EQ(platform::kClipboardSnapshotLimit, 64u * 1024 * 1024);
}

TEST_F(X11Clipboard, OwnerThatNeverAnswersGivesNoSnapshot) {
    log::Capture cap;
    xtest::Client silent;
    silent.own_clipboard_silently();
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(snapshot(*w));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(cap.contains("couldn't open the clipboard"));
    EXPECT_FALSE(cap.contains("starting a new one"));
    // Writing still works: the clipboard is taken from the silent owner.
    EXPECT_TRUE(set_text(*w, "mine", false).ok);
    EXPECT_EQ(read(), "mine");
}

TEST_F(X11Clipboard, LosingTheServerNeitherEndsNorHangs) {
    ASSERT_TRUE(set_text(*w, "before", false).ok);
    x.stop();
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(set_text(*w, "after", false).ok);
    EXPECT_FALSE(snapshot(*w));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(X11ClipboardNoDisplay, JobsFailWithoutWaiting) {
    testkit::ScopedEnv no_display("DISPLAY", std::nullopt);
    auto w = spawn_worker();
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(set_text(*w, "text", false).ok);
    EXPECT_FALSE(snapshot(*w));
    EXPECT_FALSE(put(*w, {}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(quit(*w));
}

}  // namespace
}  // namespace mondrel::insert::clipboard
