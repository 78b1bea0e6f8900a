// The graphics-card switch, the added folders of search and the Claude Desktop connection.
#include <cerrno>
#include <system_error>

#include "commands/contract.hpp"
#include "commands/dispatcher.hpp"
#include "commands_notes/connector.hpp"
#include "commands_notes/notes_cmds.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/try.hpp"
#include "notes/engine.hpp"
#include "notes/store.hpp"
#include "search/added_folders.hpp"
#include "search/db.hpp"
#include "search/ext_notes.hpp"
#include "search/index_thread.hpp"
#include "search/scan.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"

namespace mondrel::commands_notes {

namespace args = commands::args;

namespace stdfs = std::filesystem;
using commands::Answer;
using commands::Call;
using json::Json;

namespace {

// The graphics runtime is fetched by the model download, which this build doesn't have yet.

Answer settings_answer(const settings::Settings& s) { return Answer::value_text(s.to_json()); }

// Claude Desktop's configuration as found on disk: its path, its text (none when there is no
// file) and the merged configuration. Any read failure other than a missing file is an error,
// so that a file we can't read is never replaced.
struct ClaudeConfig {
    stdfs::path path;
    std::optional<std::string> text;
    Json merged;
};

Result<ClaudeConfig> load_claude_config() {
    auto path = commands_search::claude_config_path();
    if (!path) return Error(commands_search::kNoConfigFolder);
    ClaudeConfig out;
    out.path = *path;
    auto read = fs::read_file(*path);
    if (read) {
        out.text = std::move(*read);
    } else if (read.error().code != ENOENT) {
        return Error(read.error().message);
    }
    auto merged = commands_search::claude_config_with_entry(out.text);
    if (!merged) return std::move(merged).error();
    out.merged = std::move(*merged);
    return out;
}

bool replaces_entry(const std::optional<std::string>& text) {
    if (!text) return false;
    auto v = json::parse(*text, json::Duplicates::LastWins);
    if (!v || !v->is_object()) return false;
    auto servers = v->find("mcpServers");
    if (servers == v->end() || !servers->is_object()) return false;
    auto ours = servers->find(commands_search::kServerKey);
    return ours != servers->end() && ours->is_object();
}

// Writes the program's entry into Claude Desktop's configuration (the file before it kept beside
// it) and turns the connector on.
Answer claude_apply(state::AppState& st, commands::Env& env) {
    TRY(auto config, load_claude_config());
    std::error_code ec;
    stdfs::create_directories(config.path.parent_path(), ec);
    if (ec) return Answer::error(fs::os_error_text(ec.value()));
    if (config.text) {
        stdfs::path backup = config.path;
        backup += commands_search::kBackupSuffix;
        TRY_OK(fs::write_atomic(backup, *config.text));
    }
    if (auto w = fs::write_atomic(config.path, json::write(config.merged, 2)); !w)
        return Answer::error(w.error().message);
    log::info("mondrel_lib::commands_search", "connected to Claude Desktop");
    return settings_answer(commands_search::set_connector_enabled(st, env, true));
}

// These commands have no start-up guard of their own: the parts they need answer "Still
// starting" themselves while they are missing.
Result<state::AppState*> app_state(Call& c) {
    TRY(auto st, c.state());
    return st;
}

}  // namespace

void register_search_commands(commands::Dispatcher& d) {
    d.set_handler("gpu_set_enabled", [](Call& c, const args::GpuSetEnabled& a) -> Answer {
        const auto& [enabled] = a;
        TRY(auto st, app_state(c));
        return settings_answer(c.env().change_settings(*st, [&](settings::Settings& s) { s.speech.use_gpu = enabled; }));
    });

    d.set_handler("search_folders_remove", [](Call& c, const args::SearchFoldersRemove& a) -> Answer {
        const auto& [path] = a;
        TRY(auto st, app_state(c));
        std::vector<std::string> remaining;
        for (auto& f : st->settings().search.folders)
            if (f != path) remaining.push_back(f);
        {
            TRY(auto lease, search::lease_db());
            TRY_OK(search::prune_folders(lease.db(), remaining));
        }
        settings::Settings after = c.env().change_settings(*st, [&](settings::Settings& s) { s.search.folders = remaining; });
        search::poke();
        return settings_answer(after);
    });

    d.set_handler("search_folders_hint_done", [](Call& c) -> Answer {
        TRY(auto st, app_state(c));
        settings::Settings after =
            c.env().change_settings(*st, [](settings::Settings& s) { s.search.folders_hint_done = true; });
        search::poke();
        return settings_answer(after);
    });

    d.set_handler("search_folder_copy_preview", [](Call& c, const args::SearchFolderCopyPreview& a) -> Answer {
        const auto& [root] = a;
        TRY(auto st, app_state(c));
        auto engine = st->notes_engine();
        if (!engine || !*engine || !(*engine)->core) return Answer::error(commands::kStillStartingShort);
        std::vector<std::string> origins;
        {
            auto db = (*engine)->core->db_lock.lock();
            if (!db) return Answer::error(kPoisonedText);
            for (auto& src : search::folders::copied_notes(***db)) origins.push_back(std::move(src.from));
        }
        TRY(auto indexed, search::folders::list_ext_notes());
        uint64_t kept = 0, with_audio = 0, copied = 0;
        for (const auto& n : indexed) {
            if (n.root != root) continue;
            ++kept;
            if (n.audio) ++with_audio;
        }
        for (const auto& from : origins)
            if (search::folders::path_within(from, root)) ++copied;
        json::OJson reply;
        reply["total"] = kept + copied;
        reply["copied"] = copied;
        reply["with_audio"] = with_audio;
        return Answer::value_text(json::write(reply));
    });

    // Claude Desktop's configuration is another program's file, of any size: it is read, parsed
    // and written on a thread of its own, which answers the call, never where the call arrives
    // (the window's thread).
    d.set_handler("connectors_claude_preview", [](Call& c) -> Answer {
        return commands::Dispatcher::blocking(c, []() -> Answer {
            TRY(auto config, load_claude_config());
            json::OJson reply;
            reply["exists"] = config.text.has_value();
            reply["replaces"] = replaces_entry(config.text);
            return Answer::value_text(json::write(reply));
        });
    });

    d.set_handler("connectors_claude_apply", [](Call& c) -> Answer {
        TRY(auto st, app_state(c));
        return commands::Dispatcher::blocking(c, [st, env = &c.env()]() -> Answer { return claude_apply(*st, *env); });
    });
}

}  // namespace mondrel::commands_notes
