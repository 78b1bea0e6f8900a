#pragma once
// The read-only MCP server: JSON-RPC 2.0 over standard input and output, one message per line,
// with four tools over the user's notes. It writes no log; replies are its only output.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace mondrel::search::mcp {

using json::Json;

inline constexpr const char* kServerName = "quevra-voice";
inline constexpr const char* kServerTitle = "Quevra Voice notes";
inline constexpr const char* kDefaultProtocol = "2025-11-25";
inline constexpr const char* kConnectorOff =
    "The Quevra Voice connector is turned off. Turn it on in Quevra Voice \u203a Settings \u203a Connectors.";

// What the server needs of the rest of the program; run() wires the real ones.
struct Services {
    // Loads settings.json afresh and reads connectors.mcp.
    std::function<bool(const std::filesystem::path& data)> connector_on;
    // One search index refresh at start-up; an error text on failure.
    std::function<Status(const std::filesystem::path& data)> refresh_index;
    // Runs one tool: a value, or the error text the assistant sees.
    std::function<Result<Json>(const std::filesystem::path& data, const std::string& name, const Json& args)> call_tool;
};

// The entry of "--mcp": serves standard input and output until input ends.
void run(const std::filesystem::path& data_dir);
// The longest request line read: 16 MiB, far past any request a client sends (a search's words,
// a note id). A longer line is answered with an error (id null, code -32600) as soon as it is
// known to be too long, and the rest of it is dropped unread up to its line feed.
inline constexpr size_t kMaxLineBytes = size_t{16} << 20;
// Start-up and the message loop on the given descriptors.
void serve(const std::filesystem::path& data_dir, Services& services, int in_fd, int out_fd, int err_fd);
// The four tool definitions, in order.
Json tools();
// The reply line for one request line (without its line feed); empty when no reply is due.
std::string handle_line(const std::filesystem::path& data_dir, Services& services, std::string_view line);

// Shared texts of the tools' results.
std::string date_text(const std::string& created_at);
std::string length_text(uint64_t ms);
std::string ext_part_missing_text(const std::string& part);
bool is_ticked_off(const std::string& summary, const std::string& task);

}  // namespace mondrel::search::mcp
