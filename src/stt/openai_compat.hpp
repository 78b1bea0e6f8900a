#pragma once
// The client for every endpoint that speaks the OpenAI audio-transcription protocol: Groq,
// OpenAI and the user's custom endpoints.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stt/provider.hpp"

namespace mondrel::stt {

class OpenAiCompatProvider final : public SpeechProvider {
public:
    std::string id;
    std::string url;    // the full transcription URL (POST)
    std::string model;  // used when the request's options name none
    std::optional<std::string> models_url;                        // a cheap authenticated GET
    std::optional<std::pair<std::string, std::string>> header;  // extra header (name, secret value)

    std::string name() const override { return id; }
    net::Op<SttOutcome> transcribe(const net::Client& client, std::string key, AudioClip audio,
                                   SttOptions options) const override;
    net::Op<Unit> warm(const net::Client& client, std::string key) const override;
};

namespace openai_compat {
// The vocabulary prompt: trimmed, non-empty terms joined by ", " while the text stays within
// 600 bytes; the first term that would pass the limit ends it.
std::string terms_prompt(const std::vector<std::string>& terms);
}  // namespace openai_compat

}  // namespace mondrel::stt
