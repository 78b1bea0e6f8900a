#pragma once
// The MCP connector: the entry that tells an AI assistant how to start this program as the
// read-only MCP server, Claude Desktop's configuration file with that entry merged in, and the
// switch that turns the connector on or off.
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace mondrel::commands {
struct Env;
}  // namespace mondrel::commands
namespace mondrel::settings {
struct Settings;
}
namespace mondrel::state {
class AppState;
}

namespace mondrel::commands_search {

inline constexpr const char* kServerKey = "quevra-voice";
inline constexpr const char* kNotJson =
    "Claude Desktop's settings file isn't valid JSON. Fix or remove it, then try again.";
inline constexpr const char* kNotObject = "Claude Desktop's settings file isn't a JSON object";
inline constexpr const char* kNoConfigFolder = "No config folder";
inline constexpr const char* kBackupSuffix = ".qvr-backup";

// {"args": ["--mcp"], "command": <this executable>, "env": {"MONDREL_DATA_DIR": ...}}; `env` only
// when the variable is set (also when empty); texts that are not UTF-8 are made valid.
json::Json connector_entry();

// Claude Desktop's configuration file: $XDG_CONFIG_HOME (else ~/.config) +
// "Claude/claude_desktop_config.json"; none when neither folder can be named.
std::optional<std::filesystem::path> claude_config_path();

// The configuration with our server entry set under "mcpServers"; `text` none means no file.
// Fails with kNotJson or kNotObject.
Result<json::Json> claude_config_with_entry(const std::optional<std::string>& text);

// Turns the connector on or off: saves the setting, applies the change, logs it; the settings
// after the change.
settings::Settings set_connector_enabled(state::AppState& app, commands::Env& env, bool on);

}  // namespace mondrel::commands_search
