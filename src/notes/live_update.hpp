#pragma once
// The live transcript as the live window sees it: one line, the update a change sends, and
// their JSON forms. The recognisers' merger, the naming commands and the live voices all send
// their changes as one `LiveUpdate` through the notes UI sink, which emits it as the event "live".
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace mondrel::notes::live {

// One line of the live transcript. Times are milliseconds from the recording's start.
struct LiveLine {
    uint64_t id = 0;  // unique within the recording, from 1
    uint64_t start_ms = 0;
    uint64_t end_ms = 0;
    std::string speaker;  // "me", or "s" and a number for a voice of the computer's sound
    std::string text;
    bool final = false;
    std::optional<std::string> who;  // a name given by hand to this one line
    // The recogniser's voice number of the line's first words (computer's sound only); never
    // sent to the window.
    std::optional<uint32_t> diar_speaker;
    bool operator==(const LiveLine&) const = default;
};

// A speaker key and the label shown for it.
using SpeakerPair = std::pair<std::string, std::string>;
// Key to name, in byte order of the key.
using NameMap = std::map<std::string, std::string>;

struct LiveUpdate {
    std::vector<uint64_t> remove;
    std::vector<LiveLine> upsert;
    std::optional<SpeakerPair> talking;
    std::optional<SpeakerPair> talking_prev;
    std::optional<NameMap> names;
    std::optional<NameMap> suggest;
};

// {"id","start_ms","end_ms","speaker","text","final"} and "who" only when the line has one.
json::OJson line_json(const LiveLine& line);
// A list of lines as a JSON array, in list order.
json::OJson lines_json(std::span<const LiveLine> lines);
// [key, label], or null.
json::OJson pair_json(const std::optional<SpeakerPair>& pair);
// The "live" payload: {"update": {remove, upsert, talking, talking_prev, names, suggest}}, every
// field present and an absent one null.
json::OJson live_update_json(const LiveUpdate& u);

}  // namespace mondrel::notes::live
