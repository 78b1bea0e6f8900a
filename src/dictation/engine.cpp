#include "dictation/engine.hpp"

#include <cstdlib>

#include "core/log.hpp"

namespace mondrel::dictation {

namespace {
constexpr const char* kTarget = "mondrel_lib::dictation";
}

DictationEngine::DictationEngine(net::Runtime& net_rt, ChannelPtr<audio::capture::CaptureCmd> audio,
                                 std::shared_ptr<audio::capture::InputLevel> lvl, std::optional<std::string> fake,
                                 std::shared_ptr<state::SharedSettings> s, std::shared_ptr<history::Shared> h,
                                 std::shared_ptr<insert::clipboard::ClipboardWorker> cb, net::Client client,
                                 std::shared_ptr<DictationUi> sink, Clock& clock)
    : net(net_rt),
      audio_tx(std::move(audio)),
      level(std::move(lvl)),
      fake_mic(std::move(fake)),
      settings(std::move(s)),
      history(std::move(h)),
      clipboard("clipboard", std::move(cb)),
      http(std::move(client)),
      ui(std::move(sink)),
      warmth(clock),
      last_activity("last activity", clock.now()),
      clock_(clock) {}

DictationEngine::~DictationEngine() {
    // The capture thread ends once its channel closes; the clipboard worker is asked to end.
    if (audio_tx) audio_tx->close();
    if (auto g = clipboard.lock(); g && **g) insert::clipboard::quit(***g);
}

std::vector<std::string> DictationEngine::stop_capture(std::chrono::milliseconds limit) {
    if (audio_tx) audio_tx->close();
    capture_.request_stop();
    return capture_.join_for(limit);
}

void DictationEngine::touch() {
    if (auto g = last_activity.lock()) **g = clock_.now();
}

void DictationEngine::play_tone(int tone) {
    if (settings && settings->snapshot().audio.sounds && ui) ui->play_sound(tone);
}

void DictationEngine::take_sent() {
    pending_takes.fetch_add(1);
    busy = true;
}

void DictationEngine::take_finished() {
    busy = pending_takes.load() > 1;
    pending_takes.fetch_sub(1);
}

void DictationEngine::ended_without_take() { busy = pending_takes.load() > 0; }

std::function<void(const std::string&)> registration_pill_hook(std::shared_ptr<DictationEngine> engine) {
    return [engine = std::move(engine)](const std::string& message) {
        if (engine && engine->ui) engine->ui->show_pill(pill::Error{message, "dictation"});
    };
}

net::ClientConfig speech_client_config() {
    net::ClientConfig c;
    c.connect_timeout = std::chrono::milliseconds(4000);
    c.idle_keep = std::chrono::seconds(300);
    c.keepalive = std::chrono::seconds(30);
    return c;
}

std::shared_ptr<DictationEngine> start_audio_thread(std::shared_ptr<state::SharedSettings> settings,
                                                    std::shared_ptr<history::Shared> history,
                                                    std::shared_ptr<DictationUi> ui, net::Runtime& net,
                                                    EngineParts parts) {
    Clock& clock = parts.clock ? *parts.clock : real_clock();
    std::optional<std::string> fake_mic;
    if (const char* v = std::getenv(kFakeMicVariable)) {
        fake_mic = v;
        log::warn(kTarget, "test mode: MONDREL_FAKE_MIC replaces the microphone");
    }
    auto audio_tx = make_channel<audio::capture::CaptureCmd>();
    auto level = std::make_shared<audio::capture::InputLevel>(0.0f);
    auto clipboard = insert::clipboard::spawn_worker(std::move(parts.clipboard), clock);
    auto engine = std::make_shared<DictationEngine>(net, audio_tx, level, std::move(fake_mic), std::move(settings),
                                                    std::move(history), std::move(clipboard),
                                                    net::Client(speech_client_config()), std::move(ui), clock);
    audio::capture::start_thread(engine->capture_thread(), std::move(audio_tx), std::move(level), std::move(parts.audio));
    return engine;
}

}  // namespace mondrel::dictation
