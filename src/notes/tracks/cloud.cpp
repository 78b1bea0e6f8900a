#include "notes/tracks/cloud.hpp"

#include <memory>
#include <utility>

#include "core/text.hpp"
#include "keys/keys.hpp"
#include "settings/settings.hpp"
#include "stt/openai_compat.hpp"

namespace mondrel::notes::transcribe {

namespace {

using json::Json;

// Two segments of the same speaker this close (ms from the end of one to the start of the
// next) make one.
constexpr uint64_t kJoinGapMs = 1000;

const Json* field(const Json& obj, const char* name) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(name);
    return it == obj.end() ? nullptr : &*it;
}

const std::string* string_field(const Json& obj, const char* name) {
    const Json* v = field(obj, name);
    return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

// A non-negative integer (its low 32 bits); none for anything else.
std::optional<uint32_t> speaker_number(const Json* v) {
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) return static_cast<uint32_t>(v->get<uint64_t>());
    if (v->is_number_integer()) {
        const int64_t n = v->get<int64_t>();
        if (n >= 0) return static_cast<uint32_t>(n);
    }
    return std::nullopt;
}

// Whether a piece starting at `start_ms` of `speaker` continues the last segment.
bool continues(const std::vector<TrackSegment>& out, const std::optional<uint32_t>& speaker, uint64_t start_ms) {
    if (out.empty()) return false;
    const TrackSegment& last = out.back();
    if (last.speaker != speaker) return false;
    const uint64_t gap = start_ms > last.end_ms ? start_ms - last.end_ms : 0;
    return gap <= kJoinGapMs;
}

void drop_empty(std::vector<TrackSegment>& segments) {
    std::erase_if(segments, [](const TrackSegment& s) { return s.text.empty(); });
}

using Reader = std::vector<TrackSegment> (*)(const Json&);

// Sends the request and reads a 200 reply with `read`. A reply body with ill-formed UTF-8 is
// made valid (U+FFFD) before it is parsed, so one bad byte costs a character, not the track.
net::Op<TrackOutcome> send_track(const net::Client& client, net::Request req, Reader read) {
    return client.send(std::move(req)).then([read](net::SendResult r) -> TrackOutcome {
        if (r.ok() && r->status == 200 && !text::is_utf8(r->body)) r->body = text::to_utf8_lossy(r->body);
        auto body = stt::reply_json(r);
        if (!body) return std::move(body).error();
        return read(*body);
    });
}

}  // namespace

TrackOptions track_options(const settings::Settings& s, const std::string& provider, std::string model,
                           std::string key) {
    TrackOptions o;
    o.model = std::move(model);
    o.key = std::move(key);
    o.terms = s.dictionary.vocabulary;
    if (!s.dictation.language.empty() && s.dictation.language != "auto") o.language = s.dictation.language;
    for (const settings::CustomProvider& c : s.speech.custom) {
        if (c.id != provider) continue;
        CustomEndpoint custom{c.base_url, std::nullopt};
        std::string name = text::trim(c.header);
        if (!name.empty()) {
            if (auto value = keys::get(provider + "#header")) custom.header = std::make_pair(std::move(name), *value);
        }
        o.custom = std::move(custom);
        break;
    }
    o.provider = provider;
    return o;
}

uint64_t seconds_to_ms(const Json* seconds) {
    if (!seconds || !seconds->is_number()) return 0;
    const double s = seconds->get<double>();
    if (!(s > 0.0)) return 0;
    const double ms = s * 1000.0;
    if (ms >= 18446744073709551616.0) return UINT64_MAX;  // 2^64
    return static_cast<uint64_t>(ms);
}

std::optional<uint32_t> elevenlabs_speaker(std::string_view id) {
    constexpr std::string_view kPrefix = "speaker_";
    while (text::starts_with(id, kPrefix)) id.remove_prefix(kPrefix.size());
    auto n = text::parse_decimal(id, true, UINT32_MAX);
    if (!n) return std::nullopt;
    return static_cast<uint32_t>(*n);
}

// ---- Deepgram ----

stt::deepgram::QueryPairs deepgram_pairs(const TrackOptions& options, bool diarize) {
    stt::deepgram::QueryPairs pairs = {{"model", options.model},
                                       {"smart_format", "true"},
                                       {"punctuate", "true"},
                                       {"utterances", "true"},
                                       {"mip_opt_out", "true"}};
    if (diarize) pairs.emplace_back("diarize", "true");
    if (options.language) {
        pairs.emplace_back("language", *options.language);
    } else {
        pairs.emplace_back("detect_language", "true");
    }
    stt::deepgram::add_keyterms(pairs, options.terms);
    return pairs;
}

std::optional<TrackSegment> utterance_segment(const Json& utterance) {
    if (!utterance.is_object()) return std::nullopt;
    const std::string* transcript = string_field(utterance, "transcript");
    if (!transcript) return std::nullopt;
    TrackSegment s;
    s.text = text::trim(*transcript);
    if (s.text.empty()) return std::nullopt;
    s.speaker = speaker_number(field(utterance, "speaker"));
    s.start_ms = seconds_to_ms(field(utterance, "start"));
    s.end_ms = seconds_to_ms(field(utterance, "end"));
    return s;
}

std::vector<TrackSegment> deepgram_segments(const Json& reply) {
    std::vector<TrackSegment> out;
    const Json* utterances = stt::deepgram::at_pointer(reply, "/results/utterances");
    if (utterances && utterances->is_array() && !utterances->empty()) {
        for (const Json& u : *utterances)
            if (auto s = utterance_segment(u)) out.push_back(std::move(*s));
        return out;
    }
    const Json* words = stt::deepgram::at_pointer(reply, "/results/channels/0/alternatives/0/words");
    if (!words || !words->is_array()) return out;
    for (const Json& w : *words) {
        if (!w.is_object()) continue;
        const Json* said = field(w, "punctuated_word");
        if (!said) said = field(w, "word");
        if (!said || !said->is_string()) continue;
        std::string word = text::trim(said->get_ref<const std::string&>());
        const auto speaker = speaker_number(field(w, "speaker"));
        const uint64_t start_ms = seconds_to_ms(field(w, "start"));
        const uint64_t end_ms = seconds_to_ms(field(w, "end"));
        if (continues(out, speaker, start_ms)) {
            TrackSegment& last = out.back();
            last.text.push_back(' ');
            last.text += word;
            last.end_ms = end_ms;
        } else {
            out.push_back(TrackSegment{std::move(word), speaker, start_ms, end_ms});
        }
    }
    // A blank word joined at the end leaves a trailing space.
    for (TrackSegment& s : out) s.text = text::trim(s.text);
    drop_empty(out);
    return out;
}

net::Op<TrackOutcome> deepgram_track(std::string audio, std::string mime, std::string /*file_name*/,
                                     const net::Client& client, const TrackOptions& options, bool diarize) {
    net::Request req = net::Request::post(stt::deepgram::listen_url(deepgram_pairs(options, diarize)));
    req.header("Authorization", "Token " + options.key);
    req.header("Content-Type", std::move(mime));
    req.body(std::move(audio));
    req.timeout(options.timeout);
    return send_track(client, std::move(req), deepgram_segments);
}

// ---- ElevenLabs ----

std::vector<TrackSegment> elevenlabs_segments(const Json& reply) {
    std::vector<TrackSegment> out;
    const Json* words = field(reply, "words");
    if (!words || !words->is_array()) return out;
    for (const Json& w : *words) {
        const std::string* type_field = string_field(w, "type");
        const std::string type = type_field ? *type_field : "word";
        if (type == "spacing") {
            if (!out.empty()) out.back().text.push_back(' ');
            continue;
        }
        if (type != "word") continue;  // audio events and anything newer
        const std::string* said = string_field(w, "text");
        std::string word = said ? *said : std::string();
        const std::string* id = string_field(w, "speaker_id");
        const auto speaker = id ? elevenlabs_speaker(*id) : std::nullopt;
        const uint64_t start_ms = seconds_to_ms(field(w, "start"));
        const uint64_t end_ms = seconds_to_ms(field(w, "end"));
        if (continues(out, speaker, start_ms)) {
            TrackSegment& last = out.back();
            last.text += word;  // the spacing elements bring the blanks
            last.end_ms = end_ms;
        } else {
            out.push_back(TrackSegment{std::move(word), speaker, start_ms, end_ms});
        }
    }
    for (TrackSegment& s : out) {
        std::string joined;
        for (const std::string& piece : text::split_whitespace(s.text)) {
            if (!joined.empty()) joined.push_back(' ');
            joined += piece;
        }
        s.text = std::move(joined);
    }
    drop_empty(out);
    return out;
}

net::Op<TrackOutcome> elevenlabs_track(std::string audio, std::string mime, std::string file_name,
                                       const net::Client& client, const TrackOptions& options, bool diarize) {
    net::Request req = net::Request::post(stt::endpoints().elevenlabs + "/v1/speech-to-text");
    req.header("xi-api-key", options.key);
    req.part(net::Part{"file", std::move(audio), std::move(file_name), std::move(mime)});
    req.text_part("model_id", options.model);
    req.text_part("tag_audio_events", "false");
    req.text_part("timestamps_granularity", "word");
    req.text_part("diarize", diarize ? "true" : "false");
    if (options.language) req.text_part("language_code", *options.language);
    req.timeout(options.timeout);
    return send_track(client, std::move(req), elevenlabs_segments);
}

// ---- OpenAI-compatible ----

std::optional<TrackSegment> verbose_segment(const Json& segment) {
    if (!segment.is_object()) return std::nullopt;
    const Json* no_speech = field(segment, "no_speech_prob");
    const bool silent = no_speech && no_speech->is_number() && no_speech->get<double>() > 0.6;
    // JSON has no NaN: a missing or non-number confidence reads as 0.0 and keeps the segment.
    const Json* logprob = field(segment, "avg_logprob");
    const double confidence = logprob && logprob->is_number() ? logprob->get<double>() : 0.0;
    if (!(confidence > -1.2) || (silent && confidence < -0.5)) return std::nullopt;
    const std::string* said = string_field(segment, "text");
    if (!said) return std::nullopt;
    TrackSegment s;
    s.text = text::trim(*said);
    if (s.text.empty()) return std::nullopt;
    s.start_ms = seconds_to_ms(field(segment, "start"));
    s.end_ms = seconds_to_ms(field(segment, "end"));
    return s;
}

std::vector<TrackSegment> verbose_segments(const Json& reply) {
    std::vector<TrackSegment> out;
    const Json* segments = field(reply, "segments");
    if (segments && segments->is_array() && !segments->empty()) {
        for (const Json& s : *segments)
            if (auto seg = verbose_segment(s)) out.push_back(std::move(*seg));
        return out;
    }
    const std::string* said = string_field(reply, "text");
    std::string whole = said ? text::trim(*said) : std::string();
    if (whole.empty()) return out;
    out.push_back(TrackSegment{std::move(whole), std::nullopt, 0, seconds_to_ms(field(reply, "duration"))});
    return out;
}

net::Op<TrackOutcome> openai_track(std::string audio, std::string mime, std::string file_name,
                                   const net::Client& client, const TrackOptions& options, bool /*diarize*/) {
    // The address and the extra header as dictation reaches the same provider.
    std::shared_ptr<const stt::OpenAiCompatProvider> endpoint;
    if (options.provider == "openai" || options.provider == "groq") {
        endpoint = std::dynamic_pointer_cast<const stt::OpenAiCompatProvider>(stt::provider_for(options.provider, {}));
    } else if (options.custom) {
        settings::CustomProvider entry;
        entry.id = options.provider;
        entry.base_url = options.custom->base_url;
        std::optional<std::string> header_value;
        if (options.custom->header) {
            entry.header = options.custom->header->first;
            header_value = options.custom->header->second;
        }
        endpoint = std::dynamic_pointer_cast<const stt::OpenAiCompatProvider>(stt::custom_provider(entry, header_value));
    }
    if (!endpoint) return net::Op<TrackOutcome>::ready(stt::SttError::bad_response("unknown engine"));

    net::Request req = net::Request::post(endpoint->url);
    if (!options.key.empty()) req.header("Authorization", "Bearer " + options.key);
    if (endpoint->header) req.header(endpoint->header->first, endpoint->header->second);
    req.part(net::Part{"file", std::move(audio), std::move(file_name), std::move(mime)});
    req.text_part("model", options.model);
    req.text_part("temperature", "0");
    req.text_part("response_format", "verbose_json");
    req.text_part("timestamp_granularities[]", "segment");
    if (options.language) req.text_part("language", *options.language);
    std::string prompt = stt::openai_compat::terms_prompt(options.terms);
    if (!prompt.empty()) req.text_part("prompt", std::move(prompt));
    req.timeout(options.timeout);
    return send_track(client, std::move(req), verbose_segments);
}

net::Op<TrackOutcome> cloud_track(std::string audio, std::string mime, std::string file_name,
                                  const net::Client& client, const TrackOptions& options, bool diarize) {
    if (options.provider == "elevenlabs")
        return elevenlabs_track(std::move(audio), std::move(mime), std::move(file_name), client, options, diarize);
    if (options.provider == "deepgram")
        return deepgram_track(std::move(audio), std::move(mime), std::move(file_name), client, options, diarize);
    return openai_track(std::move(audio), std::move(mime), std::move(file_name), client, options, diarize);
}

}  // namespace mondrel::notes::transcribe
