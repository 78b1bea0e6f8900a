#include "handoff/targets.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <variant>

using namespace mondrel;
using namespace std::chrono_literals;

TEST(HandOffTargets, CaptureReleaseWaitsForTheAnswerOnly) {
    auto ch = make_channel<audio::capture::CaptureCmd>();
    std::thread capture([ch] {
        audio::capture::CaptureCmd cmd;
        ASSERT_EQ(ch->recv_for(2s, cmd), RecvStatus::Ok);
        auto* rel = std::get_if<audio::capture::Release>(&cmd);
        ASSERT_NE(rel, nullptr);
        rel->reply.send(audio::capture::Done{});
    });
    const auto start = std::chrono::steady_clock::now();
    handoff::release_capture(ch)();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
    capture.join();

    // Nobody answers: the step gives up after its own 1 s.
    auto silent = make_channel<audio::capture::CaptureCmd>();
    const auto s2 = std::chrono::steady_clock::now();
    handoff::release_capture(silent)();
    EXPECT_GE(std::chrono::steady_clock::now() - s2, 950ms);
    // A closed channel: the send fails and nothing is waited for.
    auto closed = make_channel<audio::capture::CaptureCmd>();
    closed->close();
    const auto s3 = std::chrono::steady_clock::now();
    handoff::release_capture(closed)();
    EXPECT_LT(std::chrono::steady_clock::now() - s3, 200ms);
}

TEST(HandOffTargets, TonesGetShutdown) {
    auto ch = make_channel<sounds::ToneMsg>();
    std::thread tones([ch] {
        sounds::ToneMsg msg;
        ASSERT_EQ(ch->recv_for(2s, msg), RecvStatus::Ok);
        auto* sd = std::get_if<sounds::Shutdown>(&msg);
        ASSERT_NE(sd, nullptr);
        sd->reply.send(true);
    });
    handoff::shutdown_tones(ch)();
    tones.join();
}

TEST(HandOffTargets, MissingPartsReturnAtOnce) {
    const auto start = std::chrono::steady_clock::now();
    handoff::release_capture(nullptr)();
    handoff::shutdown_tones(nullptr)();
    handoff::quit_hotkeys()();  // no hotkey thread in this process
    handoff::quit_clipboard(nullptr)();
    handoff::on_main_loop(nullptr, [] {})();
    handoff::on_main_loop([](std::function<void()>) { return false; }, [] {})();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
}

TEST(HandOffTargets, MainLoopWorkRunsThereAndIsWaitedFor) {
    auto q = make_channel<std::function<void()>>();
    std::thread loop([q] {
        std::function<void()> work;
        if (q->recv_for(2s, work) == RecvStatus::Ok) work();
    });
    std::thread::id ran_on;
    handoff::on_main_loop([q](std::function<void()> w) { return q->send(std::move(w)); },
                          [&] { ran_on = std::this_thread::get_id(); })();
    EXPECT_EQ(ran_on, loop.get_id());
    loop.join();
}
