#include "commands_notes/connector.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "commands/dispatcher.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"

namespace mondrel::commands_search {

namespace stdfs = std::filesystem;
using json::Json;

namespace {

std::string own_executable() {
    std::error_code ec;
    stdfs::path exe = stdfs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return text::to_utf8_lossy(exe.native());
}

}  // namespace

Json connector_entry() {
    Json entry = Json::object();
    entry["args"] = Json::array({"--mcp"});
    entry["command"] = own_executable();
    if (const char* dir = std::getenv("MONDREL_DATA_DIR"))
        entry["env"] = Json{{"MONDREL_DATA_DIR", text::to_utf8_lossy(dir)}};
    return entry;
}

std::optional<stdfs::path> claude_config_path() {
    stdfs::path base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
        base = x;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = stdfs::path(home) / ".config";
    else
        return std::nullopt;
    return base / "Claude" / "claude_desktop_config.json";
}

Result<Json> claude_config_with_entry(const std::optional<std::string>& text) {
    Json config = Json::object();
    if (text && !text::trim(*text).empty()) {
        if (!text::is_utf8(*text)) return Error(kNotJson);
        auto parsed = json::parse(*text, json::Duplicates::LastWins);
        if (!parsed) return Error(kNotJson);
        if (!parsed->is_object()) return Error(kNotObject);
        config = std::move(*parsed);
    }
    auto servers = config.find("mcpServers");
    if (servers == config.end() || !servers->is_object()) config["mcpServers"] = Json::object();
    config["mcpServers"][kServerKey] = connector_entry();
    return config;
}

settings::Settings set_connector_enabled(state::AppState& app, commands::Env& env, bool on) {
    settings::Settings after = env.change_settings(app, [&](settings::Settings& s) { s.connectors.mcp = on; });
    log::info("mondrel_lib::commands_search", std::string("connector for AI apps turned ") + (on ? "on" : "off"));
    return after;
}

}  // namespace mondrel::commands_search
