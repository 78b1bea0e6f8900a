#pragma once
// The recording bar and the live window as the program's RecordingBarPort.
#include "livewin/livewin.hpp"
#include "ports/ports.hpp"
#include "recbar/bar.hpp"

namespace mondrel::livewin {

class BarPort final : public ports::RecordingBarPort {
public:
    BarPort(recbar::Bar& bar, LiveWindow& live) : bar_(bar), live_(live) {}
    void recbar_state(const json::OJson& state) override { bar_.apply_state(state); }
    void recbar_place() override { bar_.place_if_shown(); }
    bool recbar_show() override { return bar_.show(); }
    void live_dock() override { live_.dock(); }
    void live_window(bool show) override { live_.show_on_main(show); }
    void toggle_bar() override { bar_.toggle_from_key(); }

private:
    recbar::Bar& bar_;
    LiveWindow& live_;
};

}  // namespace mondrel::livewin
