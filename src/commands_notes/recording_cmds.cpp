// The commands that drive a meeting recording from the bar, the live window and the Notes
// screen. The record, stop, discard, next and call-back answers wait for the capture writer, so
// they run their work on a thread of their own; the rest change a few fields of the running
// recording under the recording lock and push the bar.
#include <algorithm>
#include <climits>
#include <system_error>

#include "audio/devices.hpp"
#include "commands_notes/internal.hpp"
#include "commands_notes/notes_cmds.hpp"
#include "core/lock.hpp"
#include "core/log.hpp"
#include "core/try.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "notes/edit.hpp"
#include "notes/lines.hpp"
#include "notes/recording.hpp"
#include "ports/ports.hpp"

namespace mondrel::commands_notes {

using commands::Answer;
using commands::Call;
using commands::Json;
using Engine = std::shared_ptr<notes::NotesEngine>;

namespace {

constexpr const char* kTarget = "mondrel_lib::notes";

Json id_or_null(std::optional<int64_t> id) { return id ? Json(*id) : Json(nullptr); }

// Runs `work` with the engine on the command's own thread, which answers the call with its result.
Answer on_worker(Call& c, Engine e, std::function<Result<Json>(notes::NotesEngine&)> work) {
    return commands::Dispatcher::blocking(c, [e = std::move(e), work = std::move(work)]() mutable -> Answer {
        auto out = work(*e);
        e.reset();
        if (!out) return Answer(out.error());
        return Answer::value(*out);
    });
}

void register_async_commands(commands::Dispatcher& d) {
    d.set_handler("notes_record", [](Call& c) -> Answer {
        TRY(auto e, engine_of(c));
        return on_worker(c, e, [](notes::NotesEngine& engine) -> Result<Json> {
            auto r = notes::record(engine);
            if (!r) return Error(r.error());
            return Json(*r);
        });
    });

    d.set_handler("notes_stop", [](Call& c) -> Answer {
        TRY(auto e, engine_of(c));
        return on_worker(c, e, [](notes::NotesEngine& engine) -> Result<Json> {
            return id_or_null(notes::stop_recording(engine, true));
        });
    });

    d.set_handler("notes_discard", [](Call& c) -> Answer {
        TRY(auto e, engine_of(c));
        return on_worker(c, e, [](notes::NotesEngine& engine) -> Result<Json> {
            return id_or_null(notes::discard_recording(engine));
        });
    });

    d.set_handler("notes_next", [](Call& c) -> Answer {
        TRY(auto e, engine_of(c));
        return on_worker(c, e, [](notes::NotesEngine& engine) -> Result<Json> {
            return id_or_null(notes::next_meeting(engine, std::nullopt).second);
        });
    });

    d.set_handler("notes_back", [](Call& c, const args::NotesBack& a) -> Answer {
        const bool new_meeting = a.new_meeting;
        TRY(auto e, engine_of(c));
        return on_worker(c, e, [new_meeting](notes::NotesEngine& engine) -> Result<Json> {
            notes::call_back_prompt(engine, new_meeting);
            return Json(nullptr);
        });
    });
}

// A source argument: the empty string and "default" are the default device, "off" is none,
// anything else a device id.
notes::capture::SourceChoice source_arg(const std::string& text) {
    if (text.empty()) return notes::capture::SourceChoice::system_default();
    return notes::capture::SourceChoice::parse(text);
}

void register_control_commands(commands::Dispatcher& d) {
    d.set_handler("notes_pause", [](Call& c, const args::NotesPause& a) -> Answer {
        const bool on = a.on;
        TRY(auto e, engine_of(c));
        notes::NotesCore& core = *e->core;
        if (auto g = core.recording.lock(); g && **g) {
            notes::RecordingSession& r = ***g;
            if (r.status) r.status->paused.store(on);
            const Clock::SteadyPoint now = core.clock->now();
            if (on && !r.pause_since) {
                r.pause_since = now;
            } else if (!on && r.pause_since) {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *r.pause_since).count();
                r.paused_total->fetch_add(ms > 0 ? static_cast<uint64_t>(ms) : 0);
                r.pause_since.reset();
            }
            log::info(kTarget, "note " + std::to_string(r.note_id) + (on ? " paused" : " resumed"));
        }
        notes::push_bar(*e);
        return Answer::null();
    });

    d.set_handler("notes_keep", [](Call& c) -> Answer {
        TRY(auto e, engine_of(c));
        notes::NotesCore& core = *e->core;
        if (auto g = core.recording.lock(); g && **g) {
            notes::RecordingSession& r = ***g;
            const bool ending = r.stop_deadline.has_value();
            r.announce_until.reset();
            r.silence_asked_at.reset();
            r.stop_deadline.reset();
            if (ending) {
                r.countdown_secs = 0;
                r.kept = true;
                r.app.reset();
                // The call that ended no longer counts: the detector starts over on the next one.
                if (auto det = core.detector.lock()) {
                    (*det)->ended = false;
                    (*det)->released_since.reset();
                    (*det)->call_app.reset();
                    (*det)->noticed_app.reset();
                }
                log::info(kTarget, "note " + std::to_string(r.note_id) + ": kept after the call ended");
            }
        }
        notes::push_bar(*e);
        return Answer::null();
    });

    // The computer's sound outputs, for the computer-audio side; asks the sound server only.
    d.set_handler("notes_outputs", [](Call&) -> Answer {
        auto backend = platform::audio_backend();
        Json devices = Json::array();
        for (auto& o : audio::capture::list_outputs(*backend)) devices.push_back(Json{{"id", o.id}, {"name", o.name}});
        auto name = audio::capture::default_output_name(*backend);
        return Answer::value(Json{{"default_name", name ? Json(*name) : Json(nullptr)}, {"devices", devices}});
    });

    d.set_handler("notes_set_sources", [](Call& c, const args::NotesSetSources& a) -> Answer {
        notes::capture::SourceChoice mic = source_arg(a.mic), them = source_arg(a.system);
        TRY(auto e, engine_of(c));
        if (auto g = e->core->recording.lock(); g && **g) {
            notes::RecordingSession& r = ***g;
            // A capture that already ended has closed its channel; the choice is stored anyway.
            if (r.control) (void)r.control->send(notes::capture::SetSources{mic, them});
            r.mic = std::move(mic);
            r.them = std::move(them);
        }
        notes::push_bar(*e);
        return Answer::null();
    });
}

void register_note_commands(commands::Dispatcher& d) {
    d.set_handler("notes_undo_image", [](Call& c) -> Answer {
        TRY(auto e, engine_of(c));
        notes::NotesCore& core = *e->core;
        // The image the recording added last, else the one the bar's toast shows.
        std::optional<std::pair<int64_t, std::string>> image;
        if (auto g = core.recording.lock(); g && **g) {
            notes::RecordingSession& r = ***g;
            if (r.last_image) image.emplace(r.note_id, std::move(r.last_image->first));
            r.last_image.reset();
        }
        const Clock::SteadyPoint now = core.clock->now();
        if (auto t = core.toasts.current(now); !image && t && t->kind == "image" && t->file)
            image.emplace(t->note_id, *t->file);
        if (image) {
            notes::delete_image(*e, image->first, image->second);
            log::info(kTarget, "note " + std::to_string(image->first) + ": image removed (undo)");
        }
        core.toasts.set(notes::BarToast{}, 0, now);
        notes::push_bar(*e);
        return Answer::null();
    });

    d.set_handler("notes_add_typed", [](Call& c, const args::NotesAddTyped& a) -> Answer {
        TRY(auto e, engine_of(c));
        std::string line = text::trim(a.text);
        if (line.empty()) return Answer::null();
        int64_t id = 0;
        uint64_t offset_ms = 0;
        {
            auto g = e->core->recording.lock();
            if (!g) return Answer::error(kPoisonedText);
            if (!**g) return Answer::error("Not recording");
            id = (**g)->note_id;
            const auto since = e->core->clock->now() - (**g)->started;
            offset_ms = static_cast<uint64_t>(std::max<int64_t>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count()));
        }
        // A note that can't be loaded or saved ends the command quietly; the edit logs why.
        (void)notes::edit_note(*e, id, [&](notes::Note& n) { n.typed.push_back(notes::Typed{offset_ms, line, ""}); });
        return Answer::null();
    });
}

}  // namespace

void register_bar_commands(commands::Dispatcher& d, const ports::Ports* ports, std::function<bool()> test_copy) {
    // The bar asks for its state when its page loads, also while the notes core is starting:
    // then it gets what it was sent last.
    d.set_handler("notes_bar", [ports](Call& c) -> Answer {
        if (auto e = engine_of(c)) return Answer::value(notes::recbar_json(notes::current_bar(**e)));
        std::optional<json::OJson> last;
        if (ports && ports->recbar) last = ports->recbar->recbar_last();
        return Answer::value_text(json::write(last ? *last : json::OJson{{"state", "hidden"}}));
    });

    d.set_handler("notes_bar_resize", [ports](Call&, const args::NotesBarResize& a) -> Answer {
        if (ports && ports->recbar) ports->recbar->recbar_size(a.width, a.height, a.ox, a.oy, a.rx, a.by);
        return Answer::null();
    });

    // The drag follows the pointer until its button is let go, on a thread of its own: the
    // answer goes at once.
    d.set_handler("notes_bar_drag", [ports](Call&) -> Answer {
        if (!ports || !ports->recbar) return Answer::null();
        ports::RecordingBarPort* bar = ports->recbar;
        try {
            (void)background_jobs().start("", OwnedThreads::Body([bar](std::stop_token) { bar->recbar_drag(); }),
                                          commands::kWorkStackBytes);
        } catch (const std::system_error& e) {
            log::warn(kTarget, std::string("the bar's drag did not start: ") + e.code().message());
        }
        return Answer::null();
    });

    d.set_handler("notes_bar_collapse", [ports](Call&, const args::NotesBarCollapse& a) -> Answer {
        if (ports && ports->recbar) ports->recbar->recbar_collapse(a.on);
        return Answer::null();
    });

    d.set_handler("notes_bar_move_to", [ports, test_copy](Call&, const args::NotesBarMoveTo& a) -> Answer {
        if (!test_copy || !test_copy()) return Answer::error("Only in test copies");
        auto to32 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
        if (ports && ports->recbar) ports->recbar->recbar_move_to(to32(a.x), to32(a.y));
        return Answer::null();
    });

    // "key" acts as the bar key; anything else shows the bar with its last state, which works
    // only while that is a recording.
    d.set_handler("notes_bar_test", [ports, test_copy](Call&, const args::NotesBarTest& a) -> Answer {
        if (!test_copy || !test_copy()) return Answer::error("Only in test copies");
        if (a.action == "key") {
            if (ports && ports->recbar) ports->recbar->toggle_bar();
            return Answer::value(Json(true));
        }
        return Answer::value(Json(ports && ports->recbar && ports->recbar->recbar_show()));
    });
}

void register_recording_commands(commands::Dispatcher& d) {
    register_async_commands(d);
    register_control_commands(d);
    register_note_commands(d);
}

}  // namespace mondrel::commands_notes
