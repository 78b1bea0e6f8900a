#pragma once
// The recording bar and the live window as the program's RecordingBarPort.
#include "livewin/livewin.hpp"
#include "ports/ports.hpp"
#include "recbar/bar.hpp"

namespace mondrel::livewin {

// The bar's work runs on the main thread: the recording's states arrive from its own threads and
// are handed over there in order (the other members are called there already), so that "recbar"
// is only held by the thread that answers the window layer's questions and never waits for it.
class BarPort final : public ports::RecordingBarPort {
public:
    BarPort(recbar::Bar& bar, LiveWindow& live, Host& host) : bar_(bar), live_(live), host_(host) {}
    void recbar_state(const json::OJson& state) override {
        recbar::Bar* bar = &bar_;
        host_.on_main([bar, state] { bar->apply_state(state); });
    }
    void recbar_place() override { bar_.place_if_shown(); }
    bool recbar_show() override { return bar_.show(); }
    void live_dock() override { live_.dock(); }
    void live_window(bool show) override { live_.show_on_main(show); }
    void toggle_bar() override { bar_.toggle_from_key(); }
    std::optional<json::OJson> recbar_last() override { return bar_.last_state(); }
    void recbar_size(double width, double height, std::optional<double> ox, std::optional<double> oy,
                     std::optional<double> rx, std::optional<double> by) override {
        bar_.size_from_ui(width, height, ox, oy, rx, by);
    }
    void recbar_drag() override { bar_.drag(); }
    void recbar_collapse(bool on) override { bar_.collapse(on); }
    void recbar_move_to(int32_t x, int32_t y) override { bar_.move_to(x, y); }

private:
    recbar::Bar& bar_;
    LiveWindow& live_;
    Host& host_;
};

}  // namespace mondrel::livewin
