#pragma once
// A dictation engine for tests: a fake audio thread, a recording UI sink, a fake clock.
#include <gtest/gtest.h>

#include <thread>

#include "dictation/engine.hpp"
#include "dictation/keys.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::dictation::testing {

class RecordingUi : public DictationUi {
public:
    void show_pill(const PillState& s) override {
        std::lock_guard g(m);
        pills.push_back(s);
    }
    void play_sound(int tone) override {
        std::lock_guard g(m);
        tones.push_back(tone);
    }
    void prepare_tones() override {}
    void report_row(const history::HistoryRow& r) override {
        std::lock_guard g(m);
        rows.push_back(r);
    }
    bool deliver_text(const std::string&, uint64_t) override { return false; }
    PillState last() {
        std::lock_guard g(m);
        return pills.empty() ? PillState{pill::Hidden{}} : pills.back();
    }
    std::mutex m;
    std::vector<PillState> pills;
    std::vector<int> tones;
    std::vector<history::HistoryRow> rows;
};

// Serves StartTake and StopTake on its own thread.
class FakeAudio {
public:
    explicit FakeAudio(ChannelPtr<audio::capture::CaptureCmd> cmds) : cmds_(std::move(cmds)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeAudio() {
        cmds_->close();
        thread_.join();
    }
    std::atomic<int> starts{0}, stops{0};
    std::optional<std::string> start_error;
    bool silent_stop = false;
    std::vector<float> samples = std::vector<float>(48000, 0.1f);
    uint32_t rate = 48000;

private:
    void serve() {
        while (auto cmd = cmds_->recv()) {
            if (auto* s = std::get_if<audio::capture::StartTake>(&*cmd)) {
                ++starts;
                s->reply.send({start_error});
            } else if (auto* t = std::get_if<audio::capture::StopTake>(&*cmd)) {
                ++stops;
                audio::capture::StopAnswer a;
                if (!silent_stop) a.take = std::make_unique<audio::capture::RawTake>(
                                      audio::capture::RawTake{12, samples, rate, false});
                t->reply.send(std::move(a));
            }
        }
    }
    ChannelPtr<audio::capture::CaptureCmd> cmds_;
    std::thread thread_;
};

struct EngineFixture {
    testkit::TempDir dir;
    FakeClock clock;
    std::shared_ptr<state::SharedSettings> settings =
        std::make_shared<state::SharedSettings>(dir.path(), settings::Settings{});
    std::shared_ptr<history::Shared> history = std::make_shared<history::Shared>(history::kLockName);
    std::shared_ptr<RecordingUi> ui = std::make_shared<RecordingUi>();
    ChannelPtr<audio::capture::CaptureCmd> audio_tx = make_channel<audio::capture::CaptureCmd>();
    std::unique_ptr<FakeAudio> audio = std::make_unique<FakeAudio>(audio_tx);
    std::shared_ptr<DictationEngine> engine;

    explicit EngineFixture(std::optional<std::string> fake_mic = std::nullopt,
                           std::shared_ptr<insert::clipboard::ClipboardWorker> clipboard = nullptr) {
        engine = std::make_shared<DictationEngine>(net::shared_runtime(), audio_tx,
                                                   std::make_shared<audio::capture::InputLevel>(0.0f),
                                                   std::move(fake_mic), settings, history, std::move(clipboard),
                                                   net::Client(), ui, clock);
    }
    void set(const std::function<void(settings::Settings&)>& change) { settings->update(change); }
};

}  // namespace mondrel::dictation::testing
