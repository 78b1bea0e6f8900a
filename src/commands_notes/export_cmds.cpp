// Exporting a note to a file or a preview text, the template library and the prompt preview,
// redoing a note's transcript or summary, the engines a note can be transcribed with, and the
// meeting apps holding the microphone.
#include "commands_notes/export_cmds.hpp"

#include <array>
#include <cstdlib>
#include <filesystem>

#include "commands_notes/internal.hpp"
#include "commands_notes/notes_cmds.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "local/models.hpp"
#include "notes/export/docx.hpp"
#include "notes/export/export.hpp"
#include "notes/files.hpp"
#include "notes/store.hpp"
#include "notes/stt_choice.hpp"
#include "notes/summary.hpp"
#include "notes/summary_prompt.hpp"
#include "notes/worker.hpp"
#include "platform/audio_writer.hpp"
#include "platform/meeting_apps.hpp"
#include "platform/user_dirs.hpp"
#include "platform_dialogs/file_dialogs.hpp"
#include "ports/ports.hpp"
#include "settings/codec.hpp"
#include "settings/templates.hpp"
#include "state/app_state.hpp"
#include "stt/provider.hpp"

namespace mondrel::commands_notes {

using commands::Answer;
using commands::Call;
using commands::Json;
namespace ex = notes::exports;
namespace stdfs = std::filesystem;

namespace {

constexpr const char* kTarget = "mondrel_lib::notes";
constexpr const char* kNotAvailable = "That format isn't available for this";
constexpr const char* kNotLocal = "Not a local file";
constexpr const char* kNothingToSave = "Nothing to save";
constexpr const char* kNothingToPrint = "Nothing to print";
constexpr const char* kCouldntWrite = "Couldn't write the file: ";

constexpr std::array<const char*, 7> kOptionKeys = {"title", "images", "summary", "actions", "decisions", "notes",
                                                    "transcript"};

bool& option_at(ex::Options& o, size_t i) {
    std::array<bool*, 7> fields = {&o.title, &o.images, &o.summary, &o.actions, &o.decisions, &o.notes, &o.transcript};
    return *fields[i];
}

const char* extension(ex::ExportFormat f) {
    static constexpr std::array<const char*, 10> kExt = {"md", "txt", "vtt", "srt", "pdf",
                                                        "docx", "html", "ogg", "mp3", "m4a"};
    return kExt[static_cast<size_t>(f)];
}

struct ExportRequest {
    ex::ExportPart part;
    ex::ExportFormat format;
    ex::Options options;
};

// The part, format and options of an export call, each failure worded as an argument error.
Result<ExportRequest> read_request(Call& c, const std::string& what, const std::string& format, const Json& opts) {
    auto part = ex::part_from_name(what);
    if (!part)
        return c.arg_error("what", "unknown variant `" + what + "`, expected one of `summary`, `transcript`, `audio`");
    auto f = ex::format_from_name(format);
    if (!f)
        return c.arg_error("format", "unknown variant `" + format +
                                         "`, expected one of `md`, `txt`, `vtt`, `srt`, `pdf`, `docx`, `html`, "
                                         "`opus`, `mp3`, `m4a`");
    auto o = read_options(opts);
    if (!o) return c.arg_error("opts", o.error().message);
    return ExportRequest{*part, *f, *o};
}

Answer write_whole(const stdfs::path& target, std::string_view bytes) {
    Status s = fs::write_atomic(target, bytes, ".part");
    if (!s) return Answer::error(kCouldntWrite + s.error().message);
    return Answer::null();
}

void register_export(commands::Dispatcher& d, std::shared_ptr<const ExportLinks> l) {
    d.set_handler("notes_export", [l](Call& c, const args::NotesExport& a) -> Answer {
        TRY(auto req, read_request(c, a.what, a.format, a.opts));
        TRY(auto e, engine_of(c));
        auto note = notes::get_note(*e->core, a.id);
        if (!note) return Answer::error(notes::kNoteNotFound);
        if (!ex::available(req.part, req.format)) return Answer::error(kNotAvailable);
        const std::string name = default_export_name(note->title, req.part, req.format);
        std::optional<std::string> to = std::getenv("MONDREL_DATA_DIR") ? a.to : std::nullopt;
        const settings::Settings snapshot = e->settings();
        const stdfs::path data_dir = c.env().data_dir;
        return commands::Dispatcher::blocking(c, [l, e, req, name, to, html = a.html, note = std::move(*note),
                                                  snapshot, data_dir]() -> Answer {
            std::string target;
            if (to) {
                target = *to;
            } else {
                platform::DialogRequest r;
                r.kind = platform::DialogRequest::Kind::Save;
                r.title = "Export";
                r.start_folder = platform::known_folder(platform::KnownFolder::Downloads, "Downloads").string();
                r.proposed_name = name;
                r.filters = {{extension(req.format), {extension(req.format)}}};
                auto picked = l->dialogs ? l->dialogs->ask(r) : std::nullopt;
                if (!picked) return Answer::null();
                if (!platform::is_local_answer(*picked)) return Answer::error(kNotLocal);
                target = *picked;
            }
            const std::string id = std::to_string(note.id);
            switch (req.format) {
                case ex::ExportFormat::Html: {
                    if (!html) return Answer::error(kNothingToSave);
                    Answer w = write_whole(target, *html);
                    if (w.kind == Answer::Kind::Error) return w;
                    log::info(kTarget, "note " + id + ": exported HTML email");
                    break;
                }
                case ex::ExportFormat::Pdf: {
                    if (!html) return Answer::error(kNothingToPrint);
                    ports::NullPdfPort no_windows;
                    ports::PdfPort& printer = l->ports && l->ports->pdf ? *l->ports->pdf : no_windows;
                    TRY_OK(ports::print_pdf_and_wait(printer, *html, target));
                    log::info(kTarget, "note " + id + ": exported PDF");
                    break;
                }
                case ex::ExportFormat::Docx: {
                    TRY(auto bytes, notes::docx::export_note(note, snapshot.notes, data_dir, req.options,
                                                             req.part == ex::ExportPart::Transcript));
                    Answer w = write_whole(target, bytes);
                    if (w.kind == Answer::Kind::Error) return w;
                    log::info(kTarget, "note " + id + ": exported Word");
                    break;
                }
                default: {
                    platform::FfmpegAudioWriters ffmpeg;
                    platform::AudioWriters& writers = l->writers ? *l->writers : ffmpeg;
                    TRY_OK(ex::run(*e->core, note.id, req.part, req.format, req.options, target, writers));
                    break;
                }
            }
            return Answer::value(Json(target));
        });
    });

    d.set_handler("notes_export_preview", [](Call& c, const args::NotesExportPreview& a) -> Answer {
        TRY(auto req, read_request(c, a.what, a.format, a.opts));
        TRY(auto e, engine_of(c));
        auto note = notes::get_note(*e->core, a.id);
        if (!note) return Answer::error(notes::kNoteNotFound);
        TRY(auto text, ex::render_text(*note, req.part, req.format, req.options));
        return Answer::value(Json(text));
    });
}

void register_templates(commands::Dispatcher& d) {
    d.set_handler("templates_library", [](Call&) -> Answer { return Answer::value_text(templates_library_json()); });

    d.set_handler("template_prompt", [](Call& c, const args::TemplatePrompt& a) -> Answer {
        auto t = settings::deserialize<notes::Template>(a.template_id);
        if (!t) return c.arg_error("template", t.error().message);
        TRY(auto e, engine_of(c));
        const settings::Settings s = e->settings();
        std::optional<notes::Note> note;
        if (a.note) note = notes::get_note(*e->core, *a.note);
        notes::SummaryPromptInput in;
        in.user_label = notes::own_label(s.profile.name);
        in.vocabulary = s.dictionary.vocabulary;
        in.summarize = t->summarize;
        {
            auto g = e->core->db_lock.lock();
            if (g && **g) {
                auto names = notes::tag_names(***g);
                if (names) in.existing_tags = std::move(*names);
            }
        }
        return Answer::value(Json(notes::prompt_preview(*t, note ? *note : sample_note(in.user_label), in)));
    });
}

void register_redo(commands::Dispatcher& d) {
    d.set_handler("notes_regen_transcript", [](Call& c, const args::NotesRegenTranscript& a) -> Answer {
        TRY(auto e, engine_of(c));
        TRY_OK(notes::queue_retranscribe(e, a.id, a.engine, a.model, a.diarize));
        return Answer::null();
    });

    d.set_handler("notes_regen_summary", [](Call& c, const args::NotesRegenSummary& a) -> Answer {
        TRY(auto e, engine_of(c));
        TRY_OK(notes::queue_summary_redo(*e, a.id, a.template_id, a.llm, a.model));
        return Answer::null();
    });
}

void register_machine(commands::Dispatcher& d, std::shared_ptr<const ExportLinks> l) {
    // Blocking: whether a cloud engine is ready reads its key from the keyring.
    d.set_handler("notes_engines", [](Call& c) -> Answer {
        TRY(auto st, c.state());
        const settings::Settings s = st ? st->settings() : settings::Settings::defaults();
        return Answer::value_text(notes_engines_json(s));
    });

    d.set_handler("notes_in_call", [l](Call& c) -> Answer {
        TRY(auto st, c.state());
        std::vector<std::string> extra;
        if (st)
            for (const auto& app : st->settings().notes.other_apps) extra.push_back(app.exe);
        const auto users = l->mic_users ? l->mic_users(extra) : platform::mic_users(extra);
        Json out = Json::array();
        for (const auto& u : users) out.push_back(platform::app_kind_name(u.kind));
        return Answer::value(out);
    });
}

}  // namespace

Result<ex::Options> read_options(const Json& v) {
    ex::Options o;
    if (v.is_array()) {
        if (v.size() > kOptionKeys.size())
            return Error("invalid length " + std::to_string(v.size()) + ", expected at most 7 elements");
        for (size_t i = 0; i < v.size(); ++i) {
            if (!v[i].is_boolean()) return Error("invalid type: " + json::describe(v[i]) + ", expected a boolean");
            option_at(o, i) = v[i].get<bool>();
        }
        return o;
    }
    if (!v.is_object()) return Error("invalid type: " + json::describe(v) + ", expected struct Options");
    for (size_t i = 0; i < kOptionKeys.size(); ++i) {
        auto it = v.find(kOptionKeys[i]);
        if (it == v.end()) continue;
        if (!it->is_boolean()) return Error("invalid type: " + json::describe(*it) + ", expected a boolean");
        option_at(o, i) = it->get<bool>();
    }
    return o;
}

std::string default_export_name(std::string_view title, ex::ExportPart part, ex::ExportFormat format) {
    std::string name = notes::files::safe_file_name(title);
    if (part == ex::ExportPart::Summary) name += " summary";
    if (part == ex::ExportPart::Transcript) name += " transcript";
    return name + "." + extension(format);
}

std::string templates_library_json() {
    using S = notes::TemplateSection;
    const char* kTask = "Task \u00b7 owner \u00b7 due date.";
    const std::vector<notes::Template> library = {
        notes::builtin_template("meeting-recap", "Meeting Recap", "recap",
                                "A short recap to share: summary, decisions, next steps.",
                                {S{"Summary", "One short paragraph."}, S{"Decisions", "Each decision, one bullet each."},
                                 S{"Next steps", kTask}},
                                {}),
        notes::builtin_template("stand-up", "Stand-up", "standup", "Yesterday, today and blockers for each person.",
                                {S{"Yesterday", "Per person: what they finished."},
                                 S{"Today", "Per person: what they're doing next."},
                                 S{"Blockers", "Per person: anything in their way, and who can help."},
                                 S{"Action items", std::string(kTask) + " The user's own items first."}},
                                {"stand-up"}),
        notes::builtin_template("one-on-one", "1:1", "people", "Updates, feedback, and follow-ups for a one-on-one.",
                                {S{"Updates", "What each person shared."},
                                 S{"Feedback", "Feedback given in either direction."}, S{"Follow-ups", kTask}},
                                {"1:1"}),
        notes::builtin_template("decision-log", "Decision log", "decision",
                                "Only the decisions: what, why, who decided, and what's next.",
                                {S{"Decisions", "Each decision: what was decided, why, and who decided."},
                                 S{"Alternatives considered", "Options discussed and why they were set aside."},
                                 S{"Follow-ups", kTask}},
                                {"decision"}),
    };
    std::string out = "[";
    for (size_t i = 0; i < library.size(); ++i) out += (i ? "," : "") + settings::to_json(library[i]);
    return out + "]";
}

notes::Note sample_note(const std::string& own_label) {
    notes::Note n;
    notes::Speaker me;
    me.key = "me";
    me.number = 1;
    me.mic = true;
    me.name = own_label;
    n.speakers.push_back(me);
    notes::Segment line;
    line.start_ms = 3000;
    line.end_ms = 6000;
    line.speaker = "me";
    line.text = "(the meeting transcript goes here)";
    n.segments.push_back(line);
    return n;
}

std::string notes_engines_json(const settings::Settings& s) {
    using OJson = json::OJson;
    OJson out = OJson::array();
    auto entry = [&](const std::string& id, const std::string& name, bool diarize, bool configured, OJson models) {
        OJson e = OJson::object();
        e["id"] = id;
        e["name"] = name;
        e["diarize"] = diarize;
        e["configured"] = configured;
        e["models"] = std::move(models);
        out.push_back(std::move(e));
    };
    auto pair = [](const std::string& a, const std::string& b) { return OJson::array({a, b}); };
    for (const auto& p : stt::speech_providers()) {
        if (!notes::known_stt_provider(p.id)) continue;
        OJson models = OJson::array();
        if (p.id == "openai") {
            models.push_back(pair("whisper-1", "Whisper"));
        } else {
            for (const auto& [id, label] : p.models) models.push_back(pair(id, label));
        }
        entry(p.id, p.name, p.id == "deepgram" || p.id == "elevenlabs", stt::is_ready(p.id, s.speech.custom),
              std::move(models));
    }
    for (const auto& cp : s.speech.custom)
        entry(cp.id, cp.name, false, stt::is_ready(cp.id, s.speech.custom), OJson::array({pair(cp.model, cp.model)}));
    for (const auto& m : local::catalogue()) {
        if (!local::is_usable(m.id)) continue;
        const std::string label = local::model_label(m);
        entry("local:" + m.id, label + " (on this PC)", true, true, OJson::array({pair(m.id, label)}));
    }
    return json::write(out);
}

void register_export_commands(commands::Dispatcher& d, ExportLinks links) {
    auto l = std::make_shared<const ExportLinks>(std::move(links));
    register_export(d, l);
    register_templates(d);
    register_redo(d);
    register_machine(d, l);
}

}  // namespace mondrel::commands_notes
