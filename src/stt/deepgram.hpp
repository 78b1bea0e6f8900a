#pragma once
// The Deepgram client: the raw clip posted to /v1/listen with the options as query pairs.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stt/provider.hpp"

namespace mondrel::stt {

class DeepgramProvider final : public SpeechProvider {
public:
    std::string name() const override { return "deepgram"; }
    net::Op<SttOutcome> transcribe(const net::Client& client, std::string key, AudioClip audio,
                                   SttOptions options) const override;
    net::Op<Unit> warm(const net::Client& client, std::string key) const override;
};

namespace deepgram {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// At most this many "keyterm" pairs go with one request.
inline constexpr size_t kMaxKeyterms = 100;

// application/x-www-form-urlencoded: "+" for a blank; letters, digits and "*-._" kept; every
// other byte as "%XX" with capital hex digits.
std::string form_encode(std::string_view s);
// "/v1/listen" on Deepgram's API host with the pairs as its query, in the given order.
std::string listen_url(const QueryPairs& pairs);
// The value at a JSON pointer whose tokens need no "~" escapes, or none.
const json::Json* at_pointer(const json::Json& root, std::string_view pointer);
// Appends the trimmed, non-empty terms as "keyterm" pairs, in order, at most kMaxKeyterms of
// them (blank terms don't count).
void add_keyterms(QueryPairs& pairs, const std::vector<std::string>& terms);
// The query pairs of one transcription: model, smart_format, language or detect_language,
// then the trimmed, non-empty terms as keyterm pairs (at most 100).
QueryPairs transcribe_pairs(const std::string& model, const SttOptions& options);

}  // namespace deepgram

}  // namespace mondrel::stt
