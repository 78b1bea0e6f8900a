#pragma once
// The four tools of the MCP server and the small texts they share.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "notes/note.hpp"

namespace mondrel::search::query {
struct PassageHit;
}

namespace mondrel::search::mcp {

using json::Json;

inline constexpr int64_t kExtIdBase = 1'000'000'000;

// What search_notes asks of the keyword search.
struct SearchRequest {
    std::string query;
    std::optional<std::string> since, until, tag, person, source, series;
    size_t limit = 10;
};
// The keyword search, giving the result rows (search_row of each hit, best first).
using SearchFn = std::function<Result<Json>(const SearchRequest&)>;
// Replaces the keyword search the tool uses (tests); an empty function restores the index's.
void set_search(SearchFn fn);

// One search hit as the assistant sees it.
Json search_row(const query::PassageHit& hit);

// Runs one tool; a value or the error text the assistant sees.
Result<Json> call_tool(const std::filesystem::path& data_dir, const std::string& name, const Json& args);

// Adds an entry to the call log (newest 200 kept); never fails towards the caller.
void log_call(const std::string& tool, const std::string& what);

// The text of one part of a note ("summary", "transcript", "notes", anything else = summary).
std::string note_part_text(const notes::Note& note, const std::string& part);

}  // namespace mondrel::search::mcp
