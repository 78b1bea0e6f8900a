#include "handoff/targets.hpp"

#include <future>

#include "hotkey/hotkey.hpp"
#include "insert/clipboard.hpp"

namespace mondrel::handoff {

namespace {
constexpr std::chrono::milliseconds kAnswer{1000};
}

std::function<void()> on_main_loop(std::function<bool(std::function<void()>)> post, std::function<void()> action,
                                   std::chrono::milliseconds limit) {
    return [post = std::move(post), action = std::move(action), limit] {
        if (!post) return;
        auto done = std::make_shared<std::promise<void>>();
        auto f = done->get_future();
        if (!post([action, done] {
                if (action) action();
                done->set_value();
            }))
            return;
        f.wait_for(limit);
    };
}

std::function<void()> release_capture(ChannelPtr<audio::capture::CaptureCmd> capture) {
    return [capture] {
        if (!capture) return;
        auto [reply, waiter] = audio::capture::oneshot<audio::capture::Done>();
        if (!capture->send(audio::capture::Release{reply})) return;
        waiter.wait_for(kAnswer);
    };
}

std::function<void()> shutdown_tones(ChannelPtr<sounds::ToneMsg> tones) {
    return [tones] {
        if (!tones) return;
        auto [reply, waiter] = audio::capture::oneshot<bool>();
        if (!tones->send(sounds::Shutdown{reply})) return;
        waiter.wait_for(kAnswer);
    };
}

std::function<void()> quit_hotkeys() {
    return [] {
        const hotkey::ControlHandle* h = hotkey::control_handle();
        if (!h) return;
        auto ack = make_channel<hotkey::Ack>();
        hotkey::send_control(*h, hotkey::Quit{ack});
        hotkey::Ack a;
        (void)ack->recv_for(kAnswer, a);
    };
}

std::function<void()> quit_clipboard(std::shared_ptr<insert::clipboard::ClipboardWorker> worker) {
    return [worker] {
        if (worker) insert::clipboard::quit(*worker);
    };
}

}  // namespace mondrel::handoff
