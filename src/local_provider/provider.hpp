#pragma once
// The speech provider of a downloaded local model ("local:" followed by a catalogue id), and the
// background warm-up that loads a model before a take needs it.
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/result.hpp"
#include "local/models.hpp"
#include "stt/provider.hpp"

namespace mondrel::local {

class LocalProvider final : public stt::SpeechProvider {
public:
    LocalProvider(std::string id, ModelInfo model) : id_(std::move(id)), model_(std::move(model)) {}
    std::string name() const override { return id_; }
    net::Op<stt::SttOutcome> transcribe(const net::Client& client, std::string key, stt::AudioClip audio,
                                        stt::SttOptions options) const override;
    net::Op<stt::Unit> warm(const net::Client& client, std::string key) const override;

private:
    std::string id_;
    ModelInfo model_;
};

// 16 kHz mono samples of a clip: Ogg Opus ("audio/ogg", decoded in memory) or WAV (any rate).
Result<std::vector<float>> decode_clip(const std::string& bytes, const std::string& mime);

// The built-in clip: a short 16 kHz WAV recording of speech followed by silence.
std::span<const uint8_t> builtin_clip();

// Makes "local:" ids answer with a LocalProvider.
void register_provider();

}  // namespace mondrel::local

namespace mondrel::stt::local {

// Loads the model on the thread "qvr-model-load" when it can run here; returns at once.
void warm_up(const std::string& id, const std::optional<std::string>& language);
// The same, handing back the started thread (not joinable when nothing was started).
std::thread warm_up_thread(const std::string& id, const std::optional<std::string>& language);

}  // namespace mondrel::stt::local
