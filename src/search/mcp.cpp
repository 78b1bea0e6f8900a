#include "search/mcp.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/text.hpp"
#include "core/version.hpp"
#include "notes/markdown.hpp"
#include "search/db.hpp"
#include "settings/settings.hpp"
#include "search/mcp_tools.hpp"
#include "search/refresh.hpp"
#include "notes/folders.hpp"

namespace mondrel::search::mcp {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kInstructions =
    "Read-only access to the user's Quevra Voice meeting notes and dictations on this PC, plus older meeting notes in "
    "folders the user added. Search first, then read a note for detail; cite the note title, date and [mm:ss] time.";

constexpr const char* kLineTooLong = "The request line is longer than 16 MiB";

constexpr const char* kVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

std::string dump(const Json& v, int indent = -1) { return v.dump(indent, ' ', false, Json::error_handler_t::replace); }

Json prop(const char* type, const char* description) {
    Json p = {{"type", type}};
    if (description) p["description"] = description;
    return p;
}

Json tool(const char* name, const char* description, Json properties, Json required) {
    Json schema = {{"type", "object"}, {"properties", std::move(properties)}};
    if (!required.is_null()) schema["required"] = std::move(required);
    return Json{{"name", name},
                {"description", description},
                {"inputSchema", std::move(schema)},
                {"annotations", {{"readOnlyHint", true}, {"openWorldHint", false}}}};
}

Json error_reply(const Json& id, int code, const char* message) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

Json text_content(const std::string& text) { return Json::array({Json{{"type", "text"}, {"text", text}}}); }

Json call_result(const stdfs::path& data, Services& s, const Json& params) {
    std::string name;
    // The arguments are read where they lie: a request may be as long as a line.
    static const Json no_args = Json::object();
    const Json* args = &no_args;
    if (params.is_object()) {
        if (auto it = params.find("name"); it != params.end() && it->is_string()) name = it->get<std::string>();
        if (auto it = params.find("arguments"); it != params.end()) args = &*it;
    }
    bool on = s.connector_on ? s.connector_on(data) : false;
    if (!on) return Json{{"content", text_content(kConnectorOff)}, {"isError", true}};
    Result<Json> r = s.call_tool ? s.call_tool(data, name, *args) : Result<Json>(Error("Unknown tool " + name));
    if (!r) return Json{{"content", text_content(r.error().message)}, {"isError", true}};
    return Json{{"content", text_content(dump(*r, 2))}, {"structuredContent", {{"result", *r}}}};
}

bool write_all(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

Json tools() {
    Json since = prop("string", "Only from this date on (YYYY-MM-DD).");
    Json search_props = {
        {"query", prop("string", "Words to look for.")},
        {"since", since},
        {"until", prop("string", "Only up to this date (YYYY-MM-DD).")},
        {"tag", prop("string", "Only notes with this tag.")},
        {"person", prop("string", "Only notes where this person spoke.")},
        {"meeting", prop("string", "Only notes of this meeting (same name on other days).")},
        {"source", Json{{"type", "string"}, {"enum", {"notes", "dictations", "all"}}, {"description", "What to search (default all)."}}},
        {"limit", Json{{"type", "integer"}, {"minimum", 1}, {"maximum", 50}, {"description", "Most results (default 10)."}}},
    };
    Json list_props = {
        {"since", since},
        {"tag", prop("string", nullptr)},
        {"person", prop("string", nullptr)},
        {"limit", Json{{"type", "integer"}, {"minimum", 1}, {"maximum", 100}, {"description", "Default 20."}}},
    };
    Json read_props = {
        {"id", prop("integer", "The note id from search_notes or list_notes.")},
        {"part", Json{{"type", "string"}, {"enum", {"summary", "transcript", "notes"}}}},
    };
    Json action_props = {
        {"person", prop("string", "Only items this person owns.")},
        {"open_only", prop("boolean", "Leave out items ticked off in summary.md (default true).")},
    };
    return Json::array({
        tool("search_notes",
             "Search the user's Quevra Voice meeting notes (titles, summaries, transcripts, typed notes, image captions, "
             "action items), the older meeting notes in folders they added (from other note takers; `from` names the "
             "source) and, if they allow it, their dictations. Returns the best matches with the note id, title, date, "
             "time in the meeting and speaker.",
             search_props, Json::array({"query"})),
        tool("list_notes",
             "List the user's notes, newest first, including notes from folders they added, with id, title, date, "
             "length, tags, people and where each came from.",
             list_props, nullptr),
        tool("read_note",
             "Read one note: its summary (default), its full transcript with [mm:ss] Speaker lines (when the source has "
             "times), or the notes typed during it.",
             read_props, Json::array({"id"})),
        tool("get_action_items",
             "Action items from the user's notes, newest first, with owner, due date and the note they came from.",
             action_props, nullptr),
    });
}

std::string handle_line(const stdfs::path& data, Services& s, std::string_view line) {
    if (line.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos) return "";
    auto parsed = json::parse(line, json::Duplicates::LastWins);
    if (!parsed) return dump(error_reply(nullptr, -32700, "Parse error"));
    Json msg = std::move(*parsed);
    if (!msg.is_object() || msg.empty() || !msg.contains("id")) return "";
    const Json id = msg["id"];
    std::string method;
    if (auto it = msg.find("method"); it != msg.end() && it->is_string()) method = it->get<std::string>();
    Json params = Json::object();
    if (auto it = msg.find("params"); it != msg.end()) params = std::move(*it);

    Json result;
    if (method == "ping") {
        result = Json::object();
    } else if (method == "initialize") {
        std::string version = kDefaultProtocol;
        if (params.is_object()) {
            if (auto it = params.find("protocolVersion"); it != params.end() && it->is_string()) {
                for (auto v : kVersions)
                    if (it->get<std::string>() == v) version = v;
            }
        }
        result = Json{{"protocolVersion", version},
                      {"capabilities", {{"tools", Json::object()}}},
                      {"serverInfo", {{"name", kServerName}, {"title", kServerTitle}, {"version", mondrel::version()}}},
                      {"instructions", kInstructions}};
    } else if (method == "tools/list") {
        result = Json{{"tools", tools()}};
    } else if (method == "tools/call") {
        result = call_result(data, s, params);
    } else {
        return dump(error_reply(id, -32601, "Method not found"));
    }
    return dump(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

void serve(const stdfs::path& data, Services& s, int in_fd, int out_fd, int err_fd) {
    if (s.connector_on && s.connector_on(data) && s.refresh_index) {
        auto r = s.refresh_index(data);
        if (!r) write_all(err_fd, "quevra-voice: index refresh failed: " + r.error().message + "\n");
    }
    // Bytes read and not yet handled: the lines from `begin` on, of which the first `scanned`
    // bytes hold no line feed. Each byte is searched once, and a line is moved at most once (to
    // the front, before reading more), so reading is linear in the input. Room for the longest
    // line is set aside once (its pages are used only as bytes arrive): the buffer never grows
    // past it, so it is never copied to a larger one.
    std::string buf;
    buf.reserve(kMaxLineBytes + 1);
    size_t begin = 0, scanned = 0;
    // Inside a line longer than kMaxLineBytes: its bytes are dropped, not kept, up to its line feed.
    bool skipping = false;
    char chunk[65536];
    bool eof = false;
    const auto too_long = [&] { return write_all(out_fd, dump(error_reply(nullptr, -32600, kLineTooLong)) + "\n"); };
    // Answers one line; false when serving ends (ill-formed UTF-8, or the output is closed).
    const auto answer = [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!text::is_utf8(line)) return false;
        std::string reply = handle_line(data, s, line);
        return reply.empty() || write_all(out_fd, reply + "\n");
    };
    for (;;) {
        size_t nl = buf.find('\n', begin + scanned);
        if (nl != std::string::npos) {
            std::string_view line(buf.data() + begin, nl - begin);
            begin = nl + 1;
            scanned = 0;
            if (skipping) {
                skipping = false;
                continue;
            }
            if (line.size() > kMaxLineBytes) {
                if (!too_long()) return;
                continue;
            }
            if (!answer(line)) return;
            continue;
        }
        scanned = buf.size() - begin;
        if (skipping) {
            begin = buf.size();
            scanned = 0;
        } else if (scanned > kMaxLineBytes) {
            if (!too_long()) return;
            skipping = true;
            begin = buf.size();
            scanned = 0;
        }
        if (eof) {
            // The last line may lack its line feed.
            if (!skipping && begin < buf.size()) answer(std::string_view(buf).substr(begin));
            return;
        }
        buf.erase(0, begin);
        begin = 0;
        // Never more than one byte past the limit of a line is kept.
        const size_t room = skipping ? sizeof chunk : std::min(sizeof chunk, kMaxLineBytes + 1 - buf.size());
        ssize_t n;
        do n = ::read(in_fd, chunk, room);
        while (n < 0 && errno == EINTR);
        if (n <= 0) eof = true;
        else buf.append(chunk, static_cast<size_t>(n));
    }
}

void run(const stdfs::path& data) {
    // Replies go to a private copy of standard output; anything else that writes to descriptor 1
    // lands on standard error, so the protocol channel stays clean.
    ::signal(SIGPIPE, SIG_IGN);
    std::fflush(stdout);
    int out = ::dup(1);
    ::dup2(2, 1);
    search::set_data_dir(data);
    Services services;
    services.connector_on = [](const stdfs::path& dir) { return settings::load(dir).connectors.mcp; };
    services.refresh_index = [](const stdfs::path& dir) -> Status {
        auto s = settings::load(dir);
        auto r = refresh(index_sources(s.search.folders, notes::notes_folder(s.notes.folder), s.search.dictations));
        if (!r) return Error(r.error().message);
        return {};
    };
    services.call_tool = call_tool;
    serve(data, services, 0, out < 0 ? 1 : out, 2);
    if (out >= 0) ::close(out);
}

// ---- texts ----

std::string date_text(const std::string& created_at) {
    if (created_at.size() > 10 && (static_cast<unsigned char>(created_at[10]) & 0xC0) != 0x80) return created_at.substr(0, 10);
    return created_at;
}

std::string length_text(uint64_t ms) {
    char buf[48];
    if (ms < 60'000) {
        std::snprintf(buf, sizeof buf, "%llu s", static_cast<unsigned long long>(ms / 1000));
    } else if (ms < 3'600'000) {
        std::snprintf(buf, sizeof buf, "%llu min", static_cast<unsigned long long>((ms / 1000 + 30) / 60));
    } else {
        std::snprintf(buf, sizeof buf, "%llu h %02llu min", static_cast<unsigned long long>(ms / 3'600'000),
                      static_cast<unsigned long long>(ms / 60'000 % 60));
    }
    return buf;
}

std::string ext_part_missing_text(const std::string& part) {
    if (part == "notes") return "No typed notes.";
    if (part == "transcript") return "This note has no transcript.";
    return "No summary.";
}

bool is_ticked_off(const std::string& summary, const std::string& task) {
    return notes::files::is_ticked_off(summary, task);
}

}  // namespace mondrel::search::mcp
