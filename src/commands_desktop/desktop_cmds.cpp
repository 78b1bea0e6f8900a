#include "commands_desktop/desktop_cmds.hpp"

#include <atomic>
#include <cerrno>
#include <mutex>

#include "appconfig/app_context.hpp"
#include "commands/contract.hpp"
#include "commands/dictionary_text.hpp"
#include "commands/dispatcher.hpp"
#include "commands/links.hpp"
#include "commands_open/open.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "core/try.hpp"
#include "dictation/engine.hpp"
#include "history/history.hpp"
#include "notes/folders.hpp"
#include "platform_dialogs/file_dialogs.hpp"
#include "recordings/cleanup.hpp"
#include "recordings/move.hpp"
#include "shell/events.hpp"
#include "shell/window.hpp"
#include "state/app_state.hpp"

namespace mondrel::commands {

namespace {

namespace stdfs = std::filesystem;
using platform::DialogRequest;

constexpr const char* kTarget = "mondrel_lib::commands";
constexpr const char* kChooseFolder = "Choose a folder";
constexpr const char* kStillMoving = "Still moving the recordings; try again when it's done";
constexpr const char* kMoveNotStarted = "Couldn't start moving the recordings; nothing was changed";
constexpr const char* kNotLocal = "Not a local file";
// A dictionary is a few thousand lines; a file far past that is not one.
constexpr uint64_t kMaxDictionaryFile = 16ull << 20;
constexpr const char* kDictionaryTooLarge = "The dictionary file is larger than 16 MiB; nothing was imported";

std::string display(const stdfs::path& p) { return text::to_utf8_lossy(p.string()); }

Answer status_answer(const Status& s) { return s ? Answer::null() : Answer::error(s.error().message); }

// The Audio folder in use: recordings.folder trimmed, else <Documents>/Quevra Voice/Audio.
stdfs::path audio_root(const std::string& setting) {
    const std::string trimmed = text::trim(setting);
    return trimmed.empty() ? notes::default_audio_folder() : stdfs::path(trimmed);
}

// A dialog's answer when it is a local path.
bool is_local(const std::string& answer) { return !answer.empty() && answer[0] == '/'; }

const std::vector<platform::DialogFilter> kTextFilter = {{"Text", {"txt"}}};

// The one move of recordings that may run at a time, as a job of background_jobs(): the
// program's stop calls it off (the copies made so far are deleted) and joins it before the
// events hub and the settings go. The holder lives until the process ends.
struct Mover {
    std::mutex m;
    std::atomic<bool> busy{false};
};
Mover& mover() {
    static Mover* m = new Mover;
    return *m;
}

// [settings, count]
Answer import_answer(const settings::Settings& s, uint64_t count) {
    return Answer::value_text("[" + s.to_json() + "," + std::to_string(count) + "]");
}

// Merges the text into the stored dictionary and saves; the settings after and the count. The
// merge runs on a snapshot, outside the settings lock: under it the result only goes in (and is
// saved). Should the dictionary have changed in between, the merge runs again on the new one.
std::pair<settings::Settings, uint64_t> import_text(state::AppState& st, std::string_view text) {
    const settings::Dictionary before = st.settings().dictionary;
    MergedDictionary merged = parse_dictionary_text(before, text);
    settings::Settings after = st.update_settings([&](settings::Settings& s) {
        if (s.dictionary != before) merged = parse_dictionary_text(s.dictionary, text);
        s.dictionary = std::move(merged.dictionary);
    });
    return {std::move(after), merged.count};
}

// The bytes of a dictionary file picked by the user: a regular file of at most 16 MiB, the size
// told by the opened file before anything is read. A file that grows past the limit meanwhile is
// refused the same way.
Result<std::string> read_dictionary_file(const std::string& path) {
    auto bytes = fs::read_file_at_most(path, kMaxDictionaryFile);
    if (bytes) return std::move(*bytes);
    if (bytes.error().code == EFBIG) return Error(kDictionaryTooLarge);
    return Error("Couldn't read the file: " + bytes.error().message);
}

Answer recordings_change(Call& c, const args::RecordingsChange& a) {
    const auto& [folder, mode] = a;
    const std::string trimmed = text::trim(folder);
    if (trimmed.empty()) return Answer::error(kChooseFolder);
    TRY(auto st, c.state());
    state::AppState* state = st;
    Env& env = c.env();

    Mover& mv = mover();
    std::lock_guard lk(mv.m);
    if (mv.busy) return Answer::error(kStillMoving);
    const settings::Settings before = state->settings();

    // Sets recordings.folder, saves and applies the change. A move that finishes while the
    // program ends only saves it: the parts an apply would reach are stopping.
    auto change = [state, &env](const std::string& value) {
        auto set = [&](settings::Settings& s) { s.recordings.folder = value; };
        if (current_stop_token().stop_requested()) state->update_settings(set);
        else env.change_settings(*state, set);
    };

    if (mode != "move") {
        change(trimmed);
        log::info(kTarget, "Audio folder changed (start fresh)");
        return Answer::null();
    }

    recordings::MoveHooks hooks;
    // The history's audio paths move with the files. Before the dictation engine is up, the move
    // uses a connection of its own to history.db (when there is one), so no row is left behind.
    std::shared_ptr<dictation::DictationEngine> engine;
    std::shared_ptr<history::Shared> own_history;
    if (auto e = state->dictation_engine()) engine = *e;
    if (engine) {
        hooks.history = engine->history.get();
    } else if (const stdfs::path db = state->data_dir() / history::kFileName; stdfs::exists(db)) {
        TRY(auto opened, history::open_db(db));
        own_history = std::make_shared<history::Shared>(history::kLockName);
        *own_history->lock_or_die() = std::move(opened);
        hooks.history = own_history.get();
    }
    // The events hub outlives the job: the program's stop joins the job before it goes.
    shell::Events* events = env.events;
    // The next change may start once the last event went out; a move called off sends none, and
    // frees the way when its job ends.
    auto told = std::make_shared<std::atomic<bool>>(false);
    hooks.emit = [events, engine, own_history, told](const recordings::MoveProgress& p) {
        if (events) events->emit("recordings-move", recordings::progress_json(p));
        if (p.finished) {
            told->store(true);
            mover().busy = false;
        }
    };
    hooks.change_setting = change;
    mv.busy = true;
    if (!recordings::start_move(background_jobs(), recordings::dictation_audio_folder(before.recordings.folder),
                                recordings::dictation_audio_folder(trimmed), trimmed, std::move(hooks),
                                [told] {
                                    if (!told->load()) mover().busy = false;
                                })) {
        mv.busy = false;
        return Answer::error(kMoveNotStarted);
    }
    return Answer::null();
}

// The Audio folder: where it is, opening, moving and measuring it.
void register_recordings_commands(Dispatcher& d, const std::shared_ptr<platform::FileDialogs>& dialogs) {
    d.set_handler("recordings_folder", [](Call& c) -> Answer {
        TRY(auto st, c.state());
        const std::string setting = st->settings().recordings.folder;
        json::OJson o;
        o["root"] = display(audio_root(setting));
        o["transcribe"] = display(recordings::dictation_audio_folder(setting));
        o["default_root"] = display(notes::default_audio_folder());
        return Answer::value_text(json::write(o));
    });

    d.set_handler("recordings_open", [](Call& c) -> Answer {
        TRY(auto st, c.state());
        return status_answer(commands_notes::open_folder(audio_root(st->settings().recordings.folder).string()));
    });

    d.set_handler("recordings_change", recordings_change);

    d.set_handler("recordings_stats", [](Call& c) -> Answer {
        TRY(auto st, c.state());
        const stdfs::path folder = recordings::dictation_audio_folder(st->settings().recordings.folder);
        TRY(auto stats, Dispatcher::blocking([folder]() -> Result<Json> {
            return Json(notes::audio_folder_stats(folder).to_json());
        }));
        return Answer::value_text(stats.get<std::string>());
    });

    d.set_handler("recordings_pick_folder", [dialogs](Call& c) -> Answer {
        TRY(auto st, c.state());
        const stdfs::path root = audio_root(st->settings().recordings.folder);
        const stdfs::path parent = root.has_relative_path() ? root.parent_path() : root;
        DialogRequest r;
        r.kind = DialogRequest::Kind::PickFolder;
        r.title = "Choose the Audio folder";
        r.start_folder = (parent.empty() ? root : parent).string();
        auto picked = dialogs ? dialogs->ask(r) : std::nullopt;
        if (!picked || !is_local(*picked)) return Answer::null();
        return Answer::value(Json(text::to_utf8_lossy(*picked)));
    });
}

// The dictionary as text, in the page or through a file.
void register_dictionary_commands(Dispatcher& d, const std::shared_ptr<platform::FileDialogs>& dialogs) {
    d.set_handler("dictionary_export", [](Call& c) -> Answer {
        TRY(auto st, c.state());
        return Answer::value(Json(dictionary_text(st->settings().dictionary)));
    });

    d.set_handler("dictionary_import", [](Call& c, const args::DictionaryImport& a) -> Answer {
        const auto& [text] = a;
        TRY(auto st, c.state());
        auto [after, count] = import_text(*st, text);
        log::info(kTarget, "dictionary import: " + std::to_string(count) + " entries added or changed");
        return import_answer(after, count);
    });

    d.set_handler("dictionary_export_file", [dialogs](Call& c) -> Answer {
        TRY(auto st, c.state());
        const std::string text = dictionary_text(st->settings().dictionary);
        DialogRequest r;
        r.kind = DialogRequest::Kind::Save;
        r.title = "Export dictionary";
        r.proposed_name = "quevravoice-dictionary.txt";
        r.filters = kTextFilter;
        auto path = dialogs ? dialogs->ask(r) : std::nullopt;
        if (!path) return Answer::value(Json(false));
        if (!is_local(*path)) return Answer::error(kNotLocal);
        if (auto w = fs::write_atomic(*path, text); !w)
            return Answer::error("Couldn't write the file: " + w.error().message);
        return Answer::value(Json(true));
    });

    d.set_handler("dictionary_import_file", [dialogs](Call& c) -> Answer {
        TRY(auto st, c.state());
        DialogRequest r;
        r.kind = DialogRequest::Kind::Open;
        r.title = "Import dictionary";
        r.filters = kTextFilter;
        auto path = dialogs ? dialogs->ask(r) : std::nullopt;
        if (!path) return Answer::null();
        if (!is_local(*path)) return Answer::error(kNotLocal);
        TRY(auto bytes, read_dictionary_file(*path));
        if (!text::is_utf8(bytes)) return Answer::error("Couldn't read the file: stream did not contain valid UTF-8");
        auto [after, count] = import_text(*st, bytes);
        log::info(kTarget, "dictionary import from file: " + std::to_string(count) + " entries added or changed");
        return import_answer(after, count);
    });
}

}  // namespace

void register_desktop_commands(Dispatcher& d, std::shared_ptr<platform::FileDialogs> dialogs) {
    register_recordings_commands(d, dialogs);
    register_dictionary_commands(d, dialogs);

    d.set_handler("open_url", [](Call&, const args::OpenUrl& a) -> Answer {
        const auto& [url] = a;
        if (!allowed_link(url, lib::website_base(), provider_key_pages())) return Answer::error(kNotAllowedLink);
        return status_answer(open_link(url));
    });

    d.set_handler("open_logs_folder", [](Call& c) -> Answer {
        TRY(auto st, c.state());
        return status_answer(commands_notes::open_folder((st->data_dir() / "logs").string()));
    });

    d.set_handler("hide_main", [](Call& c) -> Answer {
        if (c.env().windows) c.env().windows->hide("main");
        return Answer::null();
    });
}

void register_desktop_commands(Dispatcher& d, platform::RunOnMain run_on_main) {
    register_desktop_commands(d, platform::make_file_dialogs(std::move(run_on_main)));
}

}  // namespace mondrel::commands
