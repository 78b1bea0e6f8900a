#pragma once
// A capture thread on a scripted sound system, with helpers that ask it like the dictation flow.
#include <chrono>
#include <memory>
#include <thread>

#include "core/installed.hpp"
#include "audio/capture.hpp"
#include "platform/pulse_backend.hpp"
#include "testkit/fakes/audio_backend.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::testaudio {

using namespace std::chrono_literals;
using platform::FakeAudioBackend;
using platform::SampleFormat;

// Polls until the condition holds (the capture thread works on its own); false after the limit.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 3000ms) {
    return testkit::wait_for(f, limit);
}

inline FakeAudioBackend::Device mic(const std::string& id, uint32_t rate = 48000, uint16_t ch = 2,
                                    SampleFormat f = SampleFormat::F32, std::optional<std::string> name = {}) {
    FakeAudioBackend::Device d;
    d.info.id = id;
    d.info.name = name ? name : std::optional<std::string>("Microphone " + id);
    d.info.input = true;
    d.format = platform::StreamFormat{rate, ch, f};
    return d;
}

inline FakeAudioBackend::Device speaker(const std::string& id, uint32_t rate = 48000, uint16_t ch = 2,
                                        SampleFormat f = SampleFormat::F32, std::optional<std::string> name = {}) {
    auto d = mic(id, rate, ch, f, name ? name : std::optional<std::string>("Speaker " + id));
    d.info.input = false;
    return d;
}

class Harness {
public:
    explicit Harness(audio::capture::Options opts = {}) {
        opts.backend = fake;
        level = std::make_shared<audio::capture::InputLevel>(0.0f);
        cmds = make_channel<audio::capture::CaptureCmd>();
        thread = std::thread([c = cmds, l = level, opts] { audio::capture::run(c, l, opts); });
    }
    ~Harness() {
        cmds->close();
        if (thread.joinable()) thread.join();
    }

    std::optional<audio::capture::StartAnswer> start(audio::capture::DeviceId device, bool keep,
                                                     std::chrono::milliseconds wait = 5000ms,
                                                     std::chrono::steady_clock::time_point key_down =
                                                         std::chrono::steady_clock::now()) {
        auto [reply, waiter] = audio::capture::oneshot<audio::capture::StartAnswer>();
        if (!cmds->send(audio::capture::StartTake{reply, std::move(device), key_down, keep})) return std::nullopt;
        return waiter.wait_for(wait);
    }
    // The answer of StopTake (nothing when none came at all).
    std::optional<audio::capture::StopAnswer> stop() {
        auto [reply, waiter] = audio::capture::oneshot<audio::capture::StopAnswer>();
        if (!cmds->send(audio::capture::StopTake{reply})) return std::nullopt;
        return waiter.wait_for(5000ms);
    }
    void configure(audio::capture::DeviceId device, bool keep) {
        cmds->send(audio::capture::Configure{std::move(device), keep});
    }
    void monitor(audio::capture::DeviceId device, bool on) { cmds->send(audio::capture::Monitor{std::move(device), on}); }

    std::shared_ptr<FakeAudioBackend> fake = std::make_shared<FakeAudioBackend>();
    Installed<platform::AudioSystem> audio_system{fake};
    std::shared_ptr<audio::capture::InputLevel> level;
    ChannelPtr<audio::capture::CaptureCmd> cmds;
    std::thread thread;
};

}  // namespace mondrel::testaudio
