#pragma once
// The dictation key thread (mondrel-dictation): hold to talk, taps, hands-free, Esc and the pill's
// stop and cancel, paste last. It owns the one recording in progress and hands each finished one
// to the processing thread as a Take.
#include <atomic>
#include <functional>
#include <stop_token>
#include <memory>
#include <optional>
#include <string>

#include "core/channel.hpp"
#include "dictation/engine.hpp"
#include "dictation/take.hpp"
#include "hotkey/hotkey.hpp"

namespace mondrel::dictation {

inline constexpr uint32_t kKindStop = 9;
inline constexpr uint32_t kKindCancel = 10;
inline constexpr const char* kNoProvider = "Pick how Quevra Voice hears you first";
inline constexpr const char* kMicStopped = "The microphone stopped";
inline constexpr const char* kNothingToPaste = "Nothing to paste yet";
inline constexpr std::chrono::milliseconds kTick{33};
inline constexpr std::chrono::milliseconds kTapLimit{250};
inline constexpr std::chrono::milliseconds kHandsFreeHold{600};
inline constexpr std::chrono::milliseconds kShortTake{1500};
inline constexpr std::chrono::milliseconds kAudioReply{5000};

// Whether the user is dictating now, and when the last dictation ended (read by the meeting
// writer to mark microphone audio as dictation).
bool dictating();
std::optional<Clock::SteadyPoint> last_dictation_end();
void mark_dictation_end(Clock& clock);

// The key that ends a hands-free recording, as the pill shows it.
std::optional<std::string> finish_key_label(const settings::Settings& s);

// What the key machine reaches beyond the engine; tests implement every member.
class KeyDeps {
public:
    virtual ~KeyDeps() = default;
    // A speech provider (or a local model, or the test microphone) is ready.
    virtual bool provider_ready(const settings::Settings& s) = 0;
    // Holds Esc as a hotkey while a dictation records, or lets it go.
    virtual void escape_key(bool on) = 0;
    // The window in front, where the text goes.
    virtual uint64_t foreground_window() = 0;
    // Warms the primary provider's connection when it has been idle for `window_secs`.
    virtual void warm_up(uint64_t window_secs) = 0;
    // The newest successful dictation's text.
    virtual std::optional<std::string> last_ok_text() = 0;
    virtual void paste_last(const std::string& text, const settings::Settings& s) = 0;
    // Takes the clipboard's contents to put back after the paste; none without a clipboard.
    virtual std::shared_ptr<SnapshotTask> start_snapshot() = 0;
};

// The system's: the providers, the hotkey thread, the focused window, the history and the
// clipboard of `engine`.
std::unique_ptr<KeyDeps> default_key_deps(std::shared_ptr<DictationEngine> engine);

// Warms the speech connection of the primary provider when it has been idle for `window_secs`.
void warm_up(DictationEngine& engine, uint64_t window_secs);
// Body of mondrel-warm: warms with a 240 s window now and then every 60 s, until `stop`.
void keep_warm(DictationEngine& engine, std::stop_token stop);

class KeyMachine {
public:
    KeyMachine(DictationEngine& engine, ChannelPtr<Take> takes, std::unique_ptr<KeyDeps> deps);
    ~KeyMachine();
    bool recording() const { return rec_.has_value(); }
    void handle(const hotkey::KeyEvent& ev);
    void tick();
    // Drops a recording in progress without a take (the event channel closed).
    void drop();

private:
    struct Recording {
        Clock::SteadyPoint key_down{};
        bool hands_free = false;
        Clock::SteadyPoint capture_started{};
        std::optional<std::pair<std::vector<float>, uint32_t>> fake_samples;
        std::shared_ptr<SnapshotTask> clipboard_snapshot;
        uint64_t target_window_id = 0;
        bool start_tone_played = false;
        bool cap_warned = false;
    };
    void start(Clock::SteadyPoint at, bool hands_free);
    void stop(Clock::SteadyPoint released_at);
    void cancel();
    void dropped_tap(Clock::SteadyPoint at);
    void paste_last();
    std::optional<audio::capture::RawTake> stop_capture();
    pill::Recording recording_state(const settings::Settings& s, uint64_t elapsed_ms, float level,
                                    std::optional<uint64_t> cap_warning) const;

    DictationEngine& engine_;
    ChannelPtr<Take> takes_;
    std::unique_ptr<KeyDeps> deps_;
    std::optional<Recording> rec_;
};

// Body of mondrel-dictation: returns when the event channel is closed.
void run_keys(ChannelPtr<hotkey::KeyEvent> events, ChannelPtr<Take> takes, std::shared_ptr<DictationEngine> engine,
              std::unique_ptr<KeyDeps> deps);

}  // namespace mondrel::dictation
