#include "lib/background.hpp"

#include "core/thread.hpp"

namespace mondrel::lib {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::atomic<bool>& blink_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

void cleanup_thread(const ports::Ports& p, Clock& clock, size_t passes, std::stop_token stop) {
    for (size_t done = 0; passes == 0 || done < passes; ++done) {
        if (wait_unless_stopped(clock, seconds(60), stop)) return;
        if (auto s = p.engines->settings()) p.engines->dictation_cleanup(s->recordings);
        if (auto pass = p.engines->notes_audio_pass()) pass();
        if (passes != 0 && done + 1 == passes) break;
        if (wait_unless_stopped(clock, seconds(86'340), stop)) return;
    }
}

void title_ticker(const ports::Ports& p, Clock& clock, size_t ticks, std::stop_token stop) {
    RecordingState previous = RecordingState::None;
    for (size_t done = 0; ticks == 0 || done < ticks; ++done) {
        if (wait_unless_stopped(clock, seconds(1), stop)) return;
        RecordingState now = p.recording->recording_state();
        if (now != previous) {
            blink_flag().store(false);
            p.tray->refresh_tray();
            previous = now;
            continue;
        }
        if (now == RecordingState::None) continue;
        int phase = 2;
        if (now == RecordingState::Recording) {
            bool old = blink_flag().load();
            while (!blink_flag().compare_exchange_weak(old, !old)) {
            }
            phase = old ? 0 : 1;
        }
        p.tray->post_indicator("main", now, phase);
        p.tray->post_indicator("live", now, phase);
    }
}

void reinsert(const ports::Ports& p, Clock& clock, const std::string& text, const settings::Settings& snapshot) {
    clock.sleep_for(milliseconds(250));
    p.engines->insert_text(text, snapshot);
}

}  // namespace mondrel::lib
