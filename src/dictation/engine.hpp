#pragma once
// The dictation engine: the one object the dictation threads share. It holds what they need of
// the rest of the program (settings, history, clipboard worker, HTTP client, UI sink, the audio
// thread's command channel and input level) and the counters others read (busy, pending takes,
// last activity).
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/capture.hpp"
#include "core/clock.hpp"
#include "core/lock.hpp"
#include "core/thread.hpp"
#include "dictation/ui.hpp"
#include "history/history.hpp"
#include "insert/clipboard.hpp"
#include "net/http.hpp"
#include "net/runtime.hpp"
#include "state/app_state.hpp"
#include "stt/provider.hpp"

namespace mondrel::dictation {

inline constexpr const char* kFakeMicVariable = "MONDREL_FAKE_MIC";

class DictationEngine {
public:
    DictationEngine(net::Runtime& net, ChannelPtr<audio::capture::CaptureCmd> audio_tx,
                    std::shared_ptr<audio::capture::InputLevel> level, std::optional<std::string> fake_mic,
                    std::shared_ptr<state::SharedSettings> settings, std::shared_ptr<history::Shared> history,
                    std::shared_ptr<insert::clipboard::ClipboardWorker> clipboard, net::Client http,
                    std::shared_ptr<DictationUi> ui, Clock& clock);
    ~DictationEngine();
    DictationEngine(const DictationEngine&) = delete;
    DictationEngine& operator=(const DictationEngine&) = delete;

    net::Runtime& net;
    const ChannelPtr<audio::capture::CaptureCmd> audio_tx;
    const std::shared_ptr<audio::capture::InputLevel> level;
    const std::optional<std::string> fake_mic;
    const std::shared_ptr<state::SharedSettings> settings;
    const std::shared_ptr<history::Shared> history;
    PoisonMutex<std::shared_ptr<insert::clipboard::ClipboardWorker>> clipboard{"clipboard"};
    const net::Client http;
    const std::shared_ptr<DictationUi> ui;
    stt::Warmth warmth;
    std::atomic<uint64_t> pending_takes{0};
    PoisonMutex<Clock::SteadyPoint> last_activity;
    std::atomic<uint64_t> pill_window_id{0};  // the pill's X window id; 0 before it exists or headless
    std::atomic<bool> busy{false};

    Clock& clock() { return clock_; }

    // The owner of "mondrel-audio" (started by start_audio_thread).
    OwnedThreads& capture_thread() { return capture_; }
    // The end of the program, once the microphone is released: closes the capture channel and
    // waits up to `limit` for the capture thread. Returns the threads still running.
    std::vector<std::string> stop_capture(std::chrono::milliseconds limit);

    // Marks dictation activity now.
    void touch();
    // Plays a tone (kToneStart … kToneError) when sounds are on.
    void play_tone(int tone);
    // A take went to the process thread.
    void take_sent();
    // The process thread is done with a take: busy stays while more are pending.
    void take_finished();
    // A recording ended without a take.
    void ended_without_take();

private:
    Clock& clock_;
    // Last: it goes first, after the destructor has closed the capture channel.
    OwnedThreads capture_;
};

// What the engine is built from besides the settings, history, UI and runtime (tests swap these).
struct EngineParts {
    audio::capture::Options audio;                    // the process-wide sound system by default
    insert::clipboard::BackendFactory clipboard;      // the X11 clipboard by default
    Clock* clock = nullptr;                           // the real clock by default
};

// Builds the engine once at start-up: reads MONDREL_FAKE_MIC (logging a warning when set),
// starts mondrel-audio and the clipboard worker, and makes the speech HTTP client.
std::shared_ptr<DictationEngine> start_audio_thread(std::shared_ptr<state::SharedSettings> settings,
                                                    std::shared_ptr<history::Shared> history,
                                                    std::shared_ptr<DictationUi> ui, net::Runtime& net,
                                                    EngineParts parts = {});

// Shows an error of the dictation key on the pill (section "dictation"); for the hotkey
// registration.
std::function<void(const std::string&)> registration_pill_hook(std::shared_ptr<DictationEngine> engine);

// The client settings of speech requests: connect 4 s, idle connections kept 300 s, TCP
// keep-alive 30 s, "QuevraVoice/<version>"; each request sets its own time limit.
net::ClientConfig speech_client_config();

}  // namespace mondrel::dictation
