#include "notes/live_update.hpp"

namespace mondrel::notes::live {

namespace {

json::OJson map_or_null(const std::optional<NameMap>& m) {
    if (!m) return nullptr;
    json::OJson o = json::OJson::object();
    for (const auto& [k, v] : *m) o[k] = v;
    return o;
}

}  // namespace

json::OJson line_json(const LiveLine& line) {
    json::OJson o = json::OJson::object();
    o["id"] = line.id;
    o["start_ms"] = line.start_ms;
    o["end_ms"] = line.end_ms;
    o["speaker"] = line.speaker;
    o["text"] = line.text;
    o["final"] = line.final;
    if (line.who) o["who"] = *line.who;
    return o;
}

json::OJson lines_json(std::span<const LiveLine> lines) {
    json::OJson a = json::OJson::array();
    for (const auto& l : lines) a.push_back(line_json(l));
    return a;
}

json::OJson pair_json(const std::optional<SpeakerPair>& pair) {
    if (!pair) return nullptr;
    return json::OJson::array({pair->first, pair->second});
}

json::OJson live_update_json(const LiveUpdate& u) {
    json::OJson inner = json::OJson::object();
    inner["remove"] = json::OJson::array();
    for (uint64_t id : u.remove) inner["remove"].push_back(id);
    inner["upsert"] = lines_json(u.upsert);
    inner["talking"] = pair_json(u.talking);
    inner["talking_prev"] = pair_json(u.talking_prev);
    inner["names"] = map_or_null(u.names);
    inner["suggest"] = map_or_null(u.suggest);
    json::OJson o = json::OJson::object();
    o["update"] = std::move(inner);
    return o;
}

}  // namespace mondrel::notes::live
