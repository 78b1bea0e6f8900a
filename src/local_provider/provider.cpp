#include "local_provider/provider.hpp"

#include <chrono>
#include <exception>
#include <string_view>

#include "audio/dsp.hpp"
#include "audio/opus.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/thread.hpp"
#include "local/engine.hpp"
#include "local/transcribe.hpp"
#include "net/runtime.hpp"

namespace mondrel::embedded {
std::string_view local_builtin_clip();
}

namespace mondrel::local {

namespace {

constexpr const char* kTarget = "mondrel_lib::local";

// Recognition blocks for a long time: it runs on a thread of its own, never on a runtime worker.
// The result goes back through the runtime; a dropped request's job still runs to its end.
void run_blocking(net::Runtime& rt, std::function<stt::SttOutcome()> job,
                  std::function<void(stt::SttOutcome)> done) {
    start_background("mondrel-blocking", [&rt, job = std::move(job), done = std::move(done)]() mutable {
        stt::SttOutcome out = stt::SttError::local("the transcription job ended abnormally");
        try {
            out = job();
        } catch (const std::exception& e) {
            out = stt::SttError::local(e.what());
        } catch (...) {
        }
        rt.post([done = std::move(done), out = std::move(out)]() mutable { done(std::move(out)); });
    });
}

}  // namespace

std::span<const uint8_t> builtin_clip() {
    std::string_view v = embedded::local_builtin_clip();
    return {reinterpret_cast<const uint8_t*>(v.data()), v.size()};
}

Result<std::vector<float>> decode_clip(const std::string& bytes, const std::string& mime) {
    if (mime == "audio/ogg") {
        // Decoded from memory: no temporary file another user could plant a link at.
        auto d = audio::opus::Decoding::from_bytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        if (!d) return d.error();
        return audio::opus::decode_mono(*d);
    }
    auto wav = audio::dsp::parse_wav(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (!wav) return err("unreadable audio");
    return audio::dsp::resample_16k(wav->samples, wav->rate);
}

net::Op<stt::SttOutcome> LocalProvider::transcribe(const net::Client&, std::string, stt::AudioClip audio,
                                                   stt::SttOptions options) const {
    std::string id = id_;
    std::string model = model_.id;
    return net::Op<stt::SttOutcome>([id, model, audio = std::move(audio), options = std::move(options)](
                                        net::Runtime& rt, const net::CancelPtr&, net::Op<stt::SttOutcome>::Done done) {
        auto start = real_clock().now();
        auto samples = decode_clip(audio.bytes, audio.mime);
        if (!samples) {
            done(stt::SttError::local(samples.error().message));
            return;
        }
        auto language = options.language;
        run_blocking(
            rt,
            [samples = std::move(*samples), id, model, language, start]() mutable -> stt::SttOutcome {
                auto text = transcribe_samples(std::move(samples), model, language);
                if (!text) return stt::SttError::local(text.error().message);
                return stt::SttResult{std::move(*text), id, model, stt::elapsed_ms(start, real_clock().now())};
            },
            std::move(done));
    });
}

net::Op<stt::Unit> LocalProvider::warm(const net::Client&, std::string) const {
    stt::local::warm_up(model_.id, std::nullopt);
    return net::Op<stt::Unit>::ready(stt::Unit{});
}

void register_provider() {
    stt::set_local_factory([](const std::string& id, const ModelInfo& entry) -> stt::ProviderPtr {
        return std::make_shared<LocalProvider>(id, entry);
    });
}

}  // namespace mondrel::local

namespace mondrel::stt::local {

namespace {

// The body that loads the model (and runs the built-in clip once when it uses the graphics card);
// empty when there is nothing to load.
std::function<void()> warm_up_body(const std::string& id, const std::optional<std::string>& language) {
    namespace L = mondrel::local;
    const L::ModelInfo* m = L::find_model(id);
    if (!m || !(L::is_installed(id) || L::gpu::variant_installed(id)) || !L::support_ready()) return {};
    return [id, language] {
        auto slot = L::engine(id, language);
        if (!slot) {
            log::warn("mondrel_lib::local", "model " + id + ": preload failed: " + slot.error().message);
            return;
        }
        if (!(*slot)->uses_card()) return;
        auto wav = audio::dsp::parse_wav(L::builtin_clip());
        if (!wav) return;
        auto samples = audio::dsp::resample_16k(wav->samples, wav->rate);
        if (samples.empty()) return;
        (void)L::run_engine(**slot, samples);
    };
}

}  // namespace

std::thread warm_up_thread(const std::string& id, const std::optional<std::string>& language) {
    auto body = warm_up_body(id, language);
    if (!body) return {};
    try {
        return spawn_named("qvr-model-load", std::move(body));
    } catch (const std::exception&) {
        return {};  // a thread that cannot start is no reason to fail: the model loads on first use
    }
}

void warm_up(const std::string& id, const std::optional<std::string>& language) {
    // A thread that cannot start is no reason to fail: the model loads on first use.
    if (auto body = warm_up_body(id, language)) (void)start_background("qvr-model-load", std::move(body));
}

}  // namespace mondrel::stt::local
