#pragma once
// The ElevenLabs client: one multipart upload per take to /v1/speech-to-text.
#include <string>

#include "stt/provider.hpp"

namespace mondrel::stt {

class ElevenLabsProvider final : public SpeechProvider {
public:
    std::string name() const override { return "elevenlabs"; }
    net::Op<SttOutcome> transcribe(const net::Client& client, std::string key, AudioClip audio,
                                   SttOptions options) const override;
    net::Op<Unit> warm(const net::Client& client, std::string key) const override;
};

}  // namespace mondrel::stt
