#include "stt/elevenlabs.hpp"

#include "core/text.hpp"
#include "net/runtime.hpp"

namespace mondrel::stt {

net::Op<SttOutcome> ElevenLabsProvider::transcribe(const net::Client& client, std::string key, AudioClip audio,
                                                   SttOptions options) const {
    std::string model = options.model.empty() ? "scribe_v2" : options.model;
    net::Request req = net::Request::post(endpoints().elevenlabs + "/v1/speech-to-text");
    req.part(net::Part{"file", std::move(audio.bytes), audio.file_name, audio.mime});
    req.text_part("model_id", model);
    req.text_part("tag_audio_events", "false");
    if (options.language) req.text_part("language_code", *options.language);
    // The vocabulary is not sent: this endpoint takes no term list.
    req.header("xi-api-key", key);
    req.timeout(options.timeout);

    return transcription_request(client, std::move(req), "elevenlabs", model, text_field);
}

net::Op<Unit> ElevenLabsProvider::warm(const net::Client& client, std::string key) const {
    net::Request req = net::Request::get(endpoints().elevenlabs + "/v1/models");
    req.header("xi-api-key", key);
    return warm_request(client, "elevenlabs", std::move(req));
}

}  // namespace mondrel::stt
