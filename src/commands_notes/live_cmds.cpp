// The live window's commands: the live picture, the names offered and the naming steps, the
// markers, the questions about the meeting (and about a stored note), and the window itself.
// The naming steps and the picture are quick and answer on the calling thread; the names from
// every note and the questions run on a thread of their own.
#include <algorithm>

#include "commands_notes/internal.hpp"
#include "commands_notes/notes_cmds.hpp"
#include "core/try.hpp"
#include "notes/ask.hpp"
#include "notes/live_access.hpp"
#include "ports/ports.hpp"
#include "state/app_state.hpp"

namespace mondrel::commands_notes {

using commands::Answer;
using commands::Call;
using commands::Json;
using Engine = std::shared_ptr<notes::NotesEngine>;

namespace {

Answer ordered(const json::OJson& v) { return Answer::value_text(json::write(v)); }

Answer naming_answer(Result<notes::live::NamingResult> r) {
    if (!r) return Answer(r.error());
    if (r->kind == notes::live::NamingResult::Kind::Error) return Answer::error(r->error);
    return ordered(notes::live::name_reply(*r));
}

// Runs `work` on the command's own thread; its answer is ordered JSON, kept as text on the way.
Answer on_thread(Engine e, std::function<Result<json::OJson, std::string>(notes::NotesEngine&)> work) {
    auto r = commands::Dispatcher::blocking([e = std::move(e), work = std::move(work)]() mutable -> Result<Json> {
        auto out = work(*e);
        e.reset();
        if (!out) return Error(out.error());
        return Json(json::write(*out));
    });
    if (!r) return Answer(r.error());
    return Answer::value_text(r->get<std::string>());
}

void register_picture_and_naming(commands::Dispatcher& d) {
    d.set_handler("live_state", [](Call& c) -> Answer {
        TRY(auto e, engine_of(c));
        auto state = notes::live_state(*e);
        return state ? ordered(*state) : Answer::null();
    });

    d.set_handler("notes_people", [](Call& c) -> Answer {
        TRY(auto e, engine_of(c));
        return ordered(notes::notes_people(*e).to_json());
    });

    d.set_handler("live_people", [](Call& c) -> Answer {
        TRY(auto e, engine_of(c));
        return on_thread(e, [](notes::NotesEngine& engine) -> Result<json::OJson, std::string> {
            return notes::live::offer_people(engine).to_json();
        });
    });

    d.set_handler("live_lock", [](Call& c) -> Answer {
        TRY(auto e, engine_of(c));
        TRY(auto lock, notes::live::lock_speaker_now(*e));
        if (!lock) return Answer::null();
        return ordered(json::OJson{{"key", lock->key}, {"label", lock->label}, {"at_ms", lock->at_ms}});
    });

    d.set_handler("live_name", [](Call& c, const args::LiveName& a) -> Answer {
        TRY(auto e, engine_of(c));
        return naming_answer(notes::live::name_speaker(*e, a.key, a.name, a.at_ms, a.force.value_or(false)));
    });

    d.set_handler("live_merge", [](Call& c, const args::LiveMerge& a) -> Answer {
        TRY(auto e, engine_of(c));
        return naming_answer(notes::live::merge_speakers(*e, a.from, a.into));
    });

    d.set_handler("live_fix", [](Call& c, const args::LiveFix& a) -> Answer {
        using Target = notes::live::FixTarget;
        if (a.kind != "name" && a.kind != "speaker") return Answer::error(notes::live::kUnknownFix);
        TRY(auto e, engine_of(c));
        // A negative id names no line.
        const uint64_t line = a.line < 0 ? UINT64_MAX : static_cast<uint64_t>(a.line);
        const Target target{a.kind == "name" ? Target::Kind::Name : Target::Kind::Speaker, a.value};
        return naming_answer(notes::live::fix_line(*e, line, a.whole, target, a.force.value_or(false)));
    });

    d.set_handler("live_undo", [](Call& c, const args::LiveUndo& a) -> Answer {
        TRY(auto e, engine_of(c));
        if (a.token <= 0) return Answer::error(notes::live::kTooLate);
        TRY_OK(notes::live::undo_naming(*e, static_cast<uint64_t>(a.token)));
        return Answer::value(Json("Undone"));
    });
}

void register_marker_and_asks(commands::Dispatcher& d) {
    d.set_handler("live_marker", [](Call& c, const args::LiveMarker& a) -> Answer {
        TRY(auto e, engine_of(c));
        TRY(auto entry, notes::add_marker(*e, a.kind, a.text));
        return ordered(notes::typed_entry_json(entry));
    });

    d.set_handler("live_ask", [](Call& c, const args::LiveAsk& a) -> Answer {
        TRY(auto e, engine_of(c));
        return on_thread(e, [a](notes::NotesEngine& engine) -> Result<json::OJson, std::string> {
            TRY(auto answer, notes::ask_live(engine, a.question, a.llm, a.model));
            return notes::answer_json(answer);
        });
    });

    d.set_handler("notes_ask", [](Call& c, const args::NotesAsk& a) -> Answer {
        TRY(auto e, engine_of(c));
        return on_thread(e, [a](notes::NotesEngine& engine) -> Result<json::OJson, std::string> {
            TRY(auto answer, notes::ask_note(engine, a.id, a.question, a.llm, a.model));
            return notes::answer_json(answer);
        });
    });
}

}  // namespace

void register_live_commands(commands::Dispatcher& d) {
    register_picture_and_naming(d);
    register_marker_and_asks(d);
}

void register_live_window_commands(commands::Dispatcher& d, const ports::Ports* ports) {
    auto bar = [ports]() -> ports::RecordingBarPort* { return ports ? ports->recbar : nullptr; };

    d.set_handler("live_show", [bar](Call&, const args::LiveShow& a) -> Answer {
        if (auto* b = bar()) b->live_window(a.on);
        return Answer::null();
    });

    d.set_handler("live_toggle", [bar](Call&) -> Answer {
        if (auto* b = bar()) b->live_toggle();
        return Answer::null();
    });

    // The window's dock saves the setting itself; without a window the setting is saved here.
    d.set_handler("live_dock", [bar](Call& c) -> Answer {
        ports::RecordingBarPort* b = bar();
        const auto nulls = b ? b->null_members() : std::vector<std::string_view>{};
        if (b && std::find(nulls.begin(), nulls.end(), "live_dock") == nulls.end()) {
            b->live_dock();
            return Answer::null();
        }
        TRY(auto st, c.state());
        st->update_settings([](settings::Settings& s) { s.notes.live_docked = true; });
        return Answer::null();
    });

    d.set_handler("live_docked", [](Call& c) -> Answer {
        TRY(auto st, c.state());
        return Answer::value(Json(st->settings().notes.live_docked));
    });

    d.set_handler("live_pin", [bar](Call& c, const args::LivePin& a) -> Answer {
        TRY(auto st, c.state());
        const bool on = a.on;
        st->update_settings([on](settings::Settings& s) { s.notes.live_pin = on; });
        if (auto* b = bar()) b->live_pin(on);
        return Answer::null();
    });
}

}  // namespace mondrel::commands_notes
