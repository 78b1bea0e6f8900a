#include "stt/deepgram.hpp"

#include "core/text.hpp"
#include "net/runtime.hpp"

namespace mondrel::stt {

namespace deepgram {

std::string form_encode(std::string_view s) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
                    c == '-' || c == '.' || c == '_';
        if (keep) {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0f]);
        }
    }
    return out;
}

std::string listen_url(const QueryPairs& pairs) {
    std::string url = endpoints().deepgram + "/v1/listen";
    char sep = '?';
    for (const auto& [k, v] : pairs) {
        url.push_back(sep);
        url += form_encode(k);
        url.push_back('=');
        url += form_encode(v);
        sep = '&';
    }
    return url;
}

const json::Json* at_pointer(const json::Json& root, std::string_view pointer) {
    const json::Json* cur = &root;
    size_t pos = 0;
    while (pos < pointer.size()) {
        if (pointer[pos] != '/') return nullptr;
        size_t end = pointer.find('/', pos + 1);
        if (end == std::string_view::npos) end = pointer.size();
        std::string_view token = pointer.substr(pos + 1, end - pos - 1);
        pos = end;
        if (cur->is_object()) {
            auto it = cur->find(std::string(token));
            if (it == cur->end()) return nullptr;
            cur = &*it;
        } else if (cur->is_array()) {
            if (token.empty() || (token.size() > 1 && token[0] == '0')) return nullptr;
            size_t index = 0;
            for (char c : token) {
                if (c < '0' || c > '9' || index > cur->size()) return nullptr;
                index = index * 10 + static_cast<size_t>(c - '0');
            }
            if (index >= cur->size()) return nullptr;
            cur = &(*cur)[index];
        } else {
            return nullptr;
        }
    }
    return cur;
}

void add_keyterms(QueryPairs& pairs, const std::vector<std::string>& terms) {
    size_t kept = 0;
    for (const auto& raw : terms) {
        if (kept == kMaxKeyterms) break;
        std::string t = text::trim(raw);
        if (t.empty()) continue;
        pairs.emplace_back("keyterm", std::move(t));
        ++kept;
    }
}

QueryPairs transcribe_pairs(const std::string& model, const SttOptions& options) {
    QueryPairs pairs = {{"model", model}, {"smart_format", "true"}};
    if (options.language) {
        pairs.emplace_back("language", *options.language);
    } else {
        pairs.emplace_back("detect_language", "true");
    }
    add_keyterms(pairs, options.terms);
    return pairs;
}

}  // namespace deepgram

net::Op<SttOutcome> DeepgramProvider::transcribe(const net::Client& client, std::string key, AudioClip audio,
                                                 SttOptions options) const {
    std::string model = options.model.empty() ? "nova-3" : options.model;
    net::Request req = net::Request::post(deepgram::listen_url(deepgram::transcribe_pairs(model, options)));
    req.header("Authorization", "Token " + key);
    req.body(std::move(audio.bytes), audio.mime);
    req.timeout(options.timeout);

    return transcription_request(client, std::move(req), "deepgram", model,
                                 [](const json::Json& j) -> Result<std::string, SttError> {
                                     const json::Json* t =
                                         deepgram::at_pointer(j, "/results/channels/0/alternatives/0/transcript");
                                     if (!t || !t->is_string()) return SttError::bad_response("no transcript");
                                     return t->get<std::string>();
                                 });
}

net::Op<Unit> DeepgramProvider::warm(const net::Client& client, std::string key) const {
    net::Request req = net::Request::get(endpoints().deepgram + "/v1/auth/token");
    req.header("Authorization", "Token " + key);
    return warm_request(client, "deepgram", std::move(req));
}

}  // namespace mondrel::stt
