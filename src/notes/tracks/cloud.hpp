#pragma once
// One track of a meeting sent to a cloud speech service in one request, its reply turned into
// timed segments with the service's speaker numbers. Three protocols, chosen by provider id:
//  - "deepgram": the raw Ogg file posted to /v1/listen, utterances (or else the words) read back;
//  - "elevenlabs": a multipart upload to /v1/speech-to-text, word timestamps read back;
//  - any other id: the OpenAI transcription protocol (OpenAI, Groq, a custom endpoint) with the
//    verbose JSON reply; it never separates speakers.
// Reply rules: only status 200 is read (401/403 Auth, 429 RateLimited, any other Server with
// the status, body unread); a transport failure is Timeout or Network (without the URL); a 200
// body that is not JSON is Network; a request refused before sending (a CR, LF or NUL in a
// header or MIME text) is BadResponse and nothing goes out. Missing or wrongly typed fields in a
// JSON reply are no error: what can't be used is skipped. Nothing here logs or retries.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "net/http.hpp"
#include "net/op.hpp"
#include "notes/tracks/track.hpp"
#include "stt/deepgram.hpp"
#include "stt/provider.hpp"

namespace mondrel::settings {
struct Settings;
}

namespace mondrel::notes::transcribe {

// What both tracks of a note share for `provider` with `model` (already the default when the
// user chose none) and `key`: the dictionary's vocabulary, the dictation language (none when
// empty or "auto"), and for a custom endpoint of speech.custom its base URL with its extra header
// (the trimmed name and the value stored under "{id}#header", when both are there); 600 s.
TrackOptions track_options(const settings::Settings& s, const std::string& provider, std::string model,
                           std::string key);

using TrackOutcome = Result<std::vector<TrackSegment>, stt::SttError>;

// Sends one track: `audio` is the whole Ogg file, moved into the request. `diarize` asks the
// service to separate speakers (Deepgram and ElevenLabs only). Lazy like every network
// operation: nothing is sent until a runtime drives it, and dropping it aborts the request.
net::Op<TrackOutcome> cloud_track(std::string audio, std::string mime, std::string file_name,
                                  const net::Client& client, const TrackOptions& options, bool diarize);

net::Op<TrackOutcome> deepgram_track(std::string audio, std::string mime, std::string file_name,
                                     const net::Client& client, const TrackOptions& options, bool diarize);
net::Op<TrackOutcome> elevenlabs_track(std::string audio, std::string mime, std::string file_name,
                                       const net::Client& client, const TrackOptions& options, bool diarize);
// "openai" and "groq" at their built-in addresses; another id needs options.custom, else the
// answer is BadResponse "unknown engine" without a request.
net::Op<TrackOutcome> openai_track(std::string audio, std::string mime, std::string file_name,
                                   const net::Client& client, const TrackOptions& options, bool diarize);

// The query of a Deepgram track: model, smart_format, punctuate, utterances, mip_opt_out,
// diarize (only when asked), language or detect_language, then at most 100 keyterms.
stt::deepgram::QueryPairs deepgram_pairs(const TrackOptions& options, bool diarize);

// The reply readers.
std::vector<TrackSegment> deepgram_segments(const json::Json& reply);
std::vector<TrackSegment> elevenlabs_segments(const json::Json& reply);
std::vector<TrackSegment> verbose_segments(const json::Json& reply);
// One element of Deepgram's utterances, or none when it has no usable transcript.
std::optional<TrackSegment> utterance_segment(const json::Json& utterance);
// One element of a verbose JSON reply's segments, or none when it is dropped or has no text.
std::optional<TrackSegment> verbose_segment(const json::Json& segment);

// A reply time in seconds as ms: max(value, 0) × 1000 truncated, the largest value when beyond
// 64 bits; 0 for a missing value or one that is not a number.
uint64_t seconds_to_ms(const json::Json* seconds);
// An ElevenLabs "speaker_id": every leading "speaker_" removed, the rest an unsigned 32-bit
// decimal ("+" allowed); none otherwise.
std::optional<uint32_t> elevenlabs_speaker(std::string_view id);

}  // namespace mondrel::notes::transcribe
