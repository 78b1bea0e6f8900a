#pragma once
// Deepgram's streaming interface for one side of a recording: the stream's address, the reading
// of its messages, and the stream's body apart from the recording's chunk channel.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notes/live/live.hpp"

namespace mondrel::notes::live {

// At most this many key terms go with a stream.
inline constexpr size_t kStreamKeyterms = 50;

// Where a stream connects: "ws" or "wss", host, port and the target with its query.
struct StreamAddress {
    bool tls = true;
    std::string host;
    std::string port;
    std::string target;
};

// "/v1/listen" on the host (an "https://" host streams over "wss://", "http://" over "ws://")
// with the nine fixed pairs, then "diarize", "language" and up to 50 trimmed, non-empty
// "keyterm" pairs; none when the host isn't such an address.
std::optional<StreamAddress> stream_address(std::string_view host, const StreamSetup& s);

// "Token <key>", or none when the key holds a control character other than tab (the request
// then goes out without the header, and the refusal counts as a failed attempt).
std::optional<std::string> authorization(std::string_view key);

// One server message: a Results message's words (the first alternative of the first channel)
// with the offset added to their times, and its final flag; none for anything else.
std::optional<HeardBatch> parse_results(std::string_view message, uint64_t offset_ms);

// An error text for the log: cut before its first "http", then to 80 characters.
std::string cut_error(std::string_view text);

// The stream's body: connects, streams, reconnects and closes as the recording's live transcript
// needs, merging every Results message into the side's transcript. Returns when the chunk
// channel ends (after closing the stream) or after six failed connections in a row; the channel
// is closed on the way out, so the writer stops feeding it. Reads the channel on a second thread
// ("qvr-live-feed") that it owns and joins.
void deepgram_stream(const StreamSetup& setup);

}  // namespace mondrel::notes::live
