#include "hotkey/forward.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/log.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::lib {
namespace {

using namespace std::chrono_literals;
using hotkey::KeyEvent;

class FakeActions final : public KeyActions {
public:
    void record_key() override {
        std::unique_lock lk(m);
        ++records_started;
        cv.notify_all();
        cv.wait_for(lk, 5s, [&] { return release_records; });
    }
    std::optional<int64_t> recording_note_id() override { return note; }
    std::optional<std::string> open_snipping_tool() override {
        ++snips_opened;
        return snip_error;
    }
    bool run_on_main(std::function<void()> task) override {
        if (!main_works) return false;
        task();
        return true;
    }
    void toggle_bar_from_key() override { ++bar_toggles; }

    std::mutex m;
    std::condition_variable cv;
    int records_started = 0;
    bool release_records = false;
    std::optional<int64_t> note;
    std::optional<std::string> snip_error;
    std::atomic<int> snips_opened{0};
    std::atomic<bool> main_works{true};
    std::atomic<int> bar_toggles{0};
};

struct Forwarder {
    ChannelPtr<KeyEvent> keys = make_channel<KeyEvent>();
    ChannelPtr<KeyEvent> dictation = make_channel<KeyEvent>();
    std::shared_ptr<FakeActions> actions = std::make_shared<FakeActions>();
    std::thread t;
    void start() { t = std::thread([this] { forward_keys(keys, dictation, actions); }); }
    ~Forwarder() {
        {
            std::lock_guard lk(actions->m);
            actions->release_records = true;
        }
        actions->cv.notify_all();
        keys->close();
        if (t.joinable()) t.join();
    }
};

TEST(ForwardKeys, DictationKindsAndUnknownKindsGoOnInOrderWithTheirTimes) {
    Forwarder f;
    f.start();
    auto t0 = std::chrono::steady_clock::time_point(1000ms);
    std::vector<KeyEvent> sent;
    for (uint32_t kind : {0u, 1u, 2u, 3u, 4u, 5u, 9u, 10u, 42u}) sent.push_back(KeyEvent{kind, t0 + kind * 1ms});
    for (auto& e : sent) f.keys->send(e);
    f.keys->close();
    f.t.join();
    std::vector<KeyEvent> got;
    while (auto e = f.dictation->try_recv()) got.push_back(*e);
    EXPECT_EQ(got, sent);
}

TEST(ForwardKeys, TwoRecordPressesRunSideBySide) {
    Forwarder f;
    f.start();
    f.keys->send(KeyEvent{hotkey::Record, {}});
    f.keys->send(KeyEvent{hotkey::Record, {}});
    f.keys->send(KeyEvent{hotkey::DictationDown, {}});
    std::unique_lock lk(f.actions->m);
    // Both actions are running at once although neither has finished.
    EXPECT_TRUE(f.actions->cv.wait_for(lk, 2s, [&] { return f.actions->records_started == 2; }));
    lk.unlock();
    KeyEvent e;
    EXPECT_EQ(f.dictation->recv_for(2s, e), RecvStatus::Ok);  // not held up by the records
    EXPECT_EQ(e.kind, hotkey::DictationDown);
    EXPECT_EQ(f.dictation->size(), 0u);  // meeting keys never reach the dictation thread
}

TEST(ForwardKeys, SnipWithoutARecordingOnlyLogs) {
    log::Capture cap;
    Forwarder f;
    f.start();
    f.keys->send(KeyEvent{hotkey::Snip, {}});
    f.keys->close();
    f.t.join();
    EXPECT_EQ(f.actions->snips_opened.load(), 0);
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Info);
    EXPECT_EQ(lines[0].message, "snip key: Snips go into a recording; start one first");
}

TEST(ForwardKeys, SnipDuringARecordingOpensTheToolAndLogsItsFailure) {
    log::Capture cap;
    Forwarder f;
    f.actions->note = 7;
    f.actions->snip_error = "The snipping tool couldn't be started";
    f.start();
    f.keys->send(KeyEvent{hotkey::Snip, {}});
    f.keys->close();
    f.t.join();
    EXPECT_EQ(f.actions->snips_opened.load(), 1);
    EXPECT_TRUE(cap.contains("snip key: The snipping tool couldn't be started"));
}

TEST(ForwardKeys, BarKeyRunsOnTheMainThreadAndAFailedHandOverIsDropped) {
    Forwarder f;
    f.start();
    f.keys->send(KeyEvent{hotkey::Bar, {}});
    testkit::wait_for([&] { return f.actions->bar_toggles.load() > 0; }, 5s);
    f.actions->main_works = false;
    f.keys->send(KeyEvent{hotkey::Bar, {}});
    f.keys->send(KeyEvent{hotkey::PasteLast, {}});  // the forwarder goes on after the failed hand-over
    KeyEvent e;
    EXPECT_EQ(f.dictation->recv_for(2s, e), RecvStatus::Ok);
    f.keys->close();
    f.t.join();
    EXPECT_EQ(f.actions->bar_toggles.load(), 1);
}

TEST(ForwardKeys, ClosedDictationChannelEndsAtTheNextDictationEvent) {
    Forwarder f;
    f.dictation->close();
    f.actions->note = 1;
    f.start();
    f.keys->send(KeyEvent{hotkey::Snip, {}});  // handled before the end
    f.keys->send(KeyEvent{hotkey::DictationDown, {}});
    f.t.join();  // ends without the key channel closing
    EXPECT_EQ(f.actions->snips_opened.load(), 1);
    EXPECT_FALSE(f.keys->closed());
}

}  // namespace
}  // namespace mondrel::lib
