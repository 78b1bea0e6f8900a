#include "stt/openai_compat.hpp"

#include "core/text.hpp"
#include "net/runtime.hpp"

namespace mondrel::stt {

namespace openai_compat {

std::string terms_prompt(const std::vector<std::string>& terms) {
    constexpr size_t kLimit = 600;
    std::string out;
    for (const auto& raw : terms) {
        std::string t = text::trim(raw);
        if (t.empty()) continue;
        size_t len = out.empty() ? t.size() : out.size() + 2 + t.size();
        if (len > kLimit) break;
        if (!out.empty()) out += ", ";
        out += t;
    }
    return out;
}

}  // namespace openai_compat

net::Op<SttOutcome> OpenAiCompatProvider::transcribe(const net::Client& client, std::string key, AudioClip audio,
                                                     SttOptions options) const {
    std::string use_model = options.model.empty() ? model : options.model;
    net::Request req = net::Request::post(url);
    req.part(net::Part{"file", std::move(audio.bytes), audio.file_name, audio.mime});
    req.text_part("model", use_model);
    req.text_part("temperature", "0");
    req.text_part("response_format", "json");
    if (options.language) req.text_part("language", *options.language);
    std::string prompt = openai_compat::terms_prompt(options.terms);
    if (!prompt.empty()) req.text_part("prompt", prompt);
    req.timeout(options.timeout);
    if (!key.empty()) req.header("Authorization", "Bearer " + key);
    if (header) req.header(header->first, header->second);

    return transcription_request(client, std::move(req), id, use_model, text_field);
}

net::Op<Unit> OpenAiCompatProvider::warm(const net::Client& client, std::string key) const {
    if (!models_url) return net::Op<Unit>::ready(Unit{});
    net::Request req = net::Request::get(*models_url);
    req.header("Authorization", "Bearer " + key);
    return warm_request(client, id, std::move(req));
}

}  // namespace mondrel::stt
