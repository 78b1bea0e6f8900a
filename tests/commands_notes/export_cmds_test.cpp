// The export, template, redo and engine commands on an in-process dispatcher over a real
// notes.db, with scripted save dialogs, a fake print window, fake audio writers, a fake key
// store, a temporary models folder and a fake table of meeting apps on the microphone.
#include "commands_notes/export_cmds.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "audio/opus.hpp"
#include "cmds_fixture.hpp"
#include "core/installed.hpp"
#include "keys/keys.hpp"
#include "platform_dialogs/file_dialogs.hpp"
#include "ports/ports.hpp"
#include "settings/codec.hpp"
#include "settings/templates.hpp"
#include "testkit/fakes/audio_writers.hpp"
#include "testkit/fakes/secret_store.hpp"

using namespace mondrel;
using commands::Answer;
using json::Json;
namespace stdfs = std::filesystem;
namespace ex = notes::exports;

namespace {

// Prints by writing the HTML it was given, so a test sees what reached the print window.
class FakePdf final : public ports::PdfPort {
public:
    void html_to_pdf(std::string html, stdfs::path target, std::function<void(Status)> done) override {
        testkit::write_text(target, "%PDF " + html);
        done({});
    }
};

struct ExportCmds : commands_notes::testing::Cmds {
    stdfs::path answers = f.dir.path() / "dialogs.json";
    std::shared_ptr<platform::FakeAudioWriters> writers = std::make_shared<platform::FakeAudioWriters>();
    FakePdf pdf;
    ports::Ports ports;
    std::vector<platform::MeetingAppUse> on_mic;
    std::vector<std::string> asked_extra;
    platform::FakeSecretStore secrets;
    Installed<keys::KeyStore> key_store{&secrets};
    testkit::ScopedEnv models{"MONDREL_MODELS_DIR", (f.dir.path() / "models").string()};
    testkit::ScopedEnv data{"MONDREL_DATA_DIR", std::nullopt};
    int64_t id = 0;

    ExportCmds() {
        ports.pdf = &pdf;
        answer_dialogs("[]");
        commands_notes::register_export_commands(
            d, {platform::make_scripted_dialogs(answers.string()), &ports, writers,
                [this](const std::vector<std::string>& extra) {
                    asked_extra = extra;
                    return on_mic;
                }});
        notes::Note n = notes::testing::Engine::sample();
        n.title = "Weekly sync";
        n.summary = "## Summary\nWe met.";
        id = f.insert(n);
    }
    void answer_dialogs(const std::string& json_text) { testkit::write_text(answers, json_text); }
    // The save dialogs shown, one JSON object each.
    std::vector<Json> dialogs() {
        std::vector<Json> out;
        std::ifstream in(answers.string() + ".log");
        for (std::string line; std::getline(in, line);)
            if (auto v = json::parse(line)) out.push_back(*v);
        return out;
    }
    Json export_args(const std::string& what, const std::string& format, Json extra = Json::object()) {
        Json a = {{"id", id}, {"what", what}, {"format", format}, {"opts", Json::object()}};
        a.update(extra);
        return a;
    }
    void install(const std::string& folder, const std::string& manifest = R"({"verified": true})") {
        stdfs::create_directories(f.dir.path() / "models" / folder);
        testkit::write_text(f.dir.path() / "models" / folder / "qvr.json", manifest);
    }
};

void write_noise(const stdfs::path& p, size_t samples) {
    std::vector<int16_t> v(samples);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int16_t>((i * 7919) % 16000 - 8000);
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * 2));
}

// ---- notes_export and notes_export_preview ----

TEST(NotesExport, TestCopyWritesEachFormatToTheGivenPath) {
    ExportCmds t;
    testkit::ScopedEnv data("MONDREL_DATA_DIR", "");
    write_noise(t.f.dir.path() / "a.pcm", 16000);
    const stdfs::path ogg = t.f.dir.path() / "rec.ogg";
    ASSERT_TRUE(audio::opus::write_spools({t.f.dir.path() / "a.pcm"}, ogg));
    notes::Note n = t.f.stored(t.id);
    n.audio_path = ogg.string();
    t.f.save(n);

    struct Case {
        const char* what;
        const char* format;
    };
    for (const Case& c : {Case{"summary", "md"}, Case{"transcript", "txt"}, Case{"transcript", "vtt"},
                          Case{"transcript", "srt"}, Case{"audio", "opus"}}) {
        const std::string to = (t.f.dir.path() / (std::string(c.what) + "." + c.format)).string();
        EXPECT_EQ(t.value("notes_export", t.export_args(c.what, c.format, {{"to", to}})), Json(to)) << c.format;
        EXPECT_TRUE(stdfs::exists(to)) << c.format;
    }
    const Json preview = t.value("notes_export_preview", t.export_args("transcript", "srt"));
    EXPECT_EQ(testkit::read_text(t.f.dir.path() / "transcript.srt"), preview.get<std::string>());
    EXPECT_NE(preview.get<std::string>().find("Slides next."), std::string::npos);
    EXPECT_EQ(testkit::read_text(t.f.dir.path() / "audio.opus"), testkit::read_text(ogg));
    EXPECT_TRUE(t.dialogs().empty());
}

TEST(NotesExport, APartInAFormatItDoesNotAllowIsRefusedBeforeTheDialog) {
    ExportCmds t;
    t.answer_dialogs(R"(["/tmp/never"])");
    EXPECT_EQ(t.err("notes_export", t.export_args("summary", "srt")), "That format isn't available for this");
    EXPECT_EQ(t.err("notes_export", t.export_args("transcript", "html", {{"html", "<p>x</p>"}})),
              "That format isn't available for this");
    EXPECT_EQ(t.err("notes_export", t.export_args("summary", "md", {{"id", 999}})), "Note not found");
    EXPECT_TRUE(t.dialogs().empty());
}

// Without MONDREL_DATA_DIR "to" is ignored: the dialog opens with the title, the Downloads
// folder, the proposed name and one filter named by the extension.
TEST(NotesExport, TheSaveDialogAsksWhereAndItsAnswerDecides) {
    ExportCmds t;
    testkit::ScopedEnv config("XDG_CONFIG_HOME", (t.f.dir.path() / "config").string());
    testkit::ScopedEnv home("HOME", (t.f.dir.path() / "home").string());
    const stdfs::path out = t.f.dir.path() / "out";
    stdfs::create_directories(out);
    t.answer_dialogs(Json::array({(out / "a.srt").string(), nullptr, "smb://host/share/a.md", (out / "b.pdf").string(),
                                  (out / "c.html").string()})
                         .dump());

    EXPECT_EQ(t.value("notes_export", t.export_args("transcript", "srt", {{"to", (out / "ignored").string()}})),
              Json((out / "a.srt").string()));
    EXPECT_TRUE(stdfs::exists(out / "a.srt"));
    EXPECT_FALSE(stdfs::exists(out / "ignored"));
    EXPECT_EQ(t.call("notes_export", t.export_args("summary", "md")).json_text, "null");
    EXPECT_EQ(t.err("notes_export", t.export_args("summary", "md")), "Not a local file");
    EXPECT_EQ(t.err("notes_export", t.export_args("summary", "pdf")), "Nothing to print");
    EXPECT_FALSE(stdfs::exists(out / "b.pdf"));
    EXPECT_EQ(t.value("notes_export", t.export_args("summary", "html", {{"html", ""}})), Json((out / "c.html").string()));
    EXPECT_EQ(testkit::read_text(out / "c.html"), "");

    const auto shown = t.dialogs();
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[0]["kind"], "save");
    EXPECT_EQ(shown[0]["title"], "Export");
    EXPECT_EQ(shown[0]["start_folder"], (t.f.dir.path() / "home" / "Downloads").string());
    EXPECT_EQ(shown[0]["proposed_name"], "Weekly sync transcript.srt");
    EXPECT_EQ(shown[0]["filters"], Json::parse(R"([{"name":"srt","extensions":["srt"]}])"));
    EXPECT_EQ(shown[3]["proposed_name"], "Weekly sync summary.pdf");
}

TEST(NotesExport, HtmlAndPdfTakeThePagesDocumentUnchanged) {
    ExportCmds t;
    testkit::ScopedEnv data("MONDREL_DATA_DIR", "x");
    const std::string html = std::string("<p a=\"q\">back\\slash</script>") + '\0' + "after";
    const stdfs::path h = t.f.dir.path() / "n.html", p = t.f.dir.path() / "n.pdf";
    t.value("notes_export", t.export_args("summary", "html", {{"html", html}, {"to", h.string()}}));
    EXPECT_EQ(testkit::read_text(h), html);
    EXPECT_EQ(t.value("notes_export", t.export_args("transcript", "pdf", {{"html", "<b>x</b>"}, {"to", p.string()}})),
              Json(p.string()));
    EXPECT_EQ(testkit::read_text(p), "%PDF <b>x</b>");
    EXPECT_EQ(t.err("notes_export", t.export_args("summary", "html", {{"to", h.string()}})), "Nothing to save");
    EXPECT_EQ(t.err("notes_export", t.export_args("summary", "html", {{"html", "x"}, {"to", "/nonexistent-dir/n.html"}}))
                  .rfind("Couldn't write the file: ", 0),
              0u);
}

TEST(NotesExport, WordAndConvertedAudioAreWritten) {
    ExportCmds t;
    testkit::ScopedEnv data("MONDREL_DATA_DIR", "x");
    const stdfs::path w = t.f.dir.path() / "n.docx";
    t.value("notes_export", t.export_args("summary", "docx", {{"to", w.string()}}));
    EXPECT_EQ(testkit::read_text(w).substr(0, 2), "PK");
    // A note without a recording: the audio export's own sentence, and no writer made.
    const std::string why = t.err("notes_export", t.export_args("audio", "mp3", {{"to", (t.f.dir.path() / "a.mp3").string()}}));
    EXPECT_FALSE(why.empty());
    EXPECT_TRUE(t.writers->made.empty());
}

TEST(NotesExport, DefaultNames) {
    struct Case {
        const char* title;
        ex::ExportPart part;
        ex::ExportFormat format;
        const char* name;
    };
    for (const Case& c : {Case{"Weekly sync", ex::ExportPart::Transcript, ex::ExportFormat::Srt, "Weekly sync transcript.srt"},
                          Case{"Weekly sync", ex::ExportPart::Audio, ex::ExportFormat::Opus, "Weekly sync.ogg"},
                          Case{"Weekly sync", ex::ExportPart::Audio, ex::ExportFormat::Mp3, "Weekly sync.mp3"},
                          Case{" . . ", ex::ExportPart::Summary, ex::ExportFormat::Md, "Note summary.md"},
                          Case{"", ex::ExportPart::Summary, ex::ExportFormat::Docx, "Note summary.docx"},
                          Case{"a/b:c", ex::ExportPart::Summary, ex::ExportFormat::Html, "a b c summary.html"}})
        EXPECT_EQ(commands_notes::default_export_name(c.title, c.part, c.format), c.name) << c.title;
}

TEST(NotesExport, OptionsReadAsAnObjectOrAnArray) {
    auto flags = [](const ex::Options& o) {
        return std::vector<bool>{o.title, o.images, o.summary, o.actions, o.decisions, o.notes, o.transcript};
    };
    struct Case {
        const char* json;
        std::vector<bool> want;  // empty: refused
    };
    for (const Case& c : {
             Case{"{}", {true, true, true, true, true, true, false}},
             Case{"[false]", {false, true, true, true, true, true, false}},
             Case{R"({"transcript": true, "images": false, "colour": 3})", {true, false, true, true, true, true, true}},
             Case{"[true,true,true,true,true,true,true]", {true, true, true, true, true, true, true}},
             Case{"[true,true,true,true,true,true,true,true]", {}},
             Case{R"({"title": 1})", {}},
             Case{"[null]", {}},
             Case{"\"all\"", {}},
         }) {
        auto r = commands_notes::read_options(*json::parse(c.json));
        if (c.want.empty()) {
            EXPECT_FALSE(r) << c.json;
        } else {
            ASSERT_TRUE(r) << c.json;
            EXPECT_EQ(flags(*r), c.want) << c.json;
        }
    }
}

TEST(NotesExport, ArgumentErrors) {
    ExportCmds t;
    t.answer_dialogs(R"(["/tmp/never"])");
    Json no_opts = t.export_args("summary", "md");
    no_opts.erase("opts");
    struct Case {
        const char* command;
        Json args;
        const char* key;
    };
    for (const Case& c : {Case{"notes_export", no_opts, "opts"},
                          Case{"notes_export", t.export_args("audio", "OPUS"), "format"},
                          Case{"notes_export", t.export_args("audio ", "opus"), "what"},
                          Case{"notes_export", t.export_args("summary", "md", {{"opts", {{"title", 1}}}}), "opts"},
                          Case{"notes_export_preview", t.export_args("summary", "md", {{"opts", Json::array({1})}}), "opts"}}) {
        const std::string why = t.err(c.command, c.args);
        EXPECT_EQ(why.rfind(std::string("invalid args `") + c.key + "` for command `" + c.command + "`", 0), 0u) << why;
    }
    EXPECT_TRUE(t.dialogs().empty());
}

TEST(NotesExportPreview, AnswersTextOrTheSentence) {
    ExportCmds t;
    EXPECT_EQ(t.err("notes_export_preview", t.export_args("summary", "pdf")), "Not a text format");
    EXPECT_EQ(t.err("notes_export_preview", t.export_args("summary", "vtt")), "That format isn't available for this");
    EXPECT_EQ(t.err("notes_export_preview", t.export_args("summary", "md", {{"id", 404}})), "Note not found");
    const std::string md = t.value("notes_export_preview", t.export_args("summary", "md")).get<std::string>();
    EXPECT_NE(md.find("We met."), std::string::npos);
    EXPECT_EQ(t.value("notes_export_preview", t.export_args("summary", "md", {{"opts", Json::array({false})}}))
                  .get<std::string>()
                  .find("Weekly sync"),
              std::string::npos);
    t.ready = false;
    EXPECT_EQ(t.err("notes_export_preview", t.export_args("summary", "md")), "Still starting; try again in a moment");
}

// ---- templates_library and template_prompt ----

TEST(TemplatesLibrary, TheFourReadyMadeTemplates) {
    ExportCmds t;
    t.ready = false;  // answers before the notes core
    const Answer first = t.call("templates_library", Json::object());
    ASSERT_EQ(first.kind, Answer::Kind::Value);
    EXPECT_EQ(t.call("templates_library", Json::object()).json_text, first.json_text);
    const Json lib = *json::parse(first.json_text);
    const std::string task = "Task \u00b7 owner \u00b7 due date.";
    const Json golden = Json::parse(R"([
      {"id":"meeting-recap","name":"Meeting Recap","icon":"recap","description":"A short recap to share: summary, decisions, next steps.","tags":[],
       "sections":[["Summary","One short paragraph."],["Decisions","Each decision, one bullet each."],["Next steps","Task · owner · due date."]]},
      {"id":"stand-up","name":"Stand-up","icon":"standup","description":"Yesterday, today and blockers for each person.","tags":["stand-up"],
       "sections":[["Yesterday","Per person: what they finished."],["Today","Per person: what they're doing next."],["Blockers","Per person: anything in their way, and who can help."],["Action items","Task · owner · due date. The user's own items first."]]},
      {"id":"one-on-one","name":"1:1","icon":"people","description":"Updates, feedback, and follow-ups for a one-on-one.","tags":["1:1"],
       "sections":[["Updates","What each person shared."],["Feedback","Feedback given in either direction."],["Follow-ups","Task · owner · due date."]]},
      {"id":"decision-log","name":"Decision log","icon":"decision","description":"Only the decisions: what, why, who decided, and what's next.","tags":["decision"],
       "sections":[["Decisions","Each decision: what was decided, why, and who decided."],["Alternatives considered","Options discussed and why they were set aside."],["Follow-ups","Task · owner · due date."]]}
    ])");
    ASSERT_EQ(lib.size(), golden.size());
    const Json branding = *json::parse(settings::to_json(notes::default_template().branding));
    for (size_t i = 0; i < golden.size(); ++i) {
        const Json& got = lib[i];
        EXPECT_EQ(got.size(), 13u) << got.dump();
        for (const char* key : {"id", "name", "icon", "description", "tags"}) EXPECT_EQ(got[key], golden[i][key]) << key;
        Json sections = Json::array();
        for (const auto& s : got["sections"]) sections.push_back(Json::array({s["heading"], s["instruction"]}));
        EXPECT_EQ(sections, golden[i]["sections"]) << got["id"];
        EXPECT_EQ(got["rules"], notes::default_rules());
        EXPECT_EQ(got["builtin"], true);
        EXPECT_EQ(got["capture_system"], true);
        EXPECT_EQ(got["summarize"], true);
        EXPECT_EQ(got["branding"], branding);
        EXPECT_EQ(branding["footer_text"], "Notes prepared with Quevra Voice");
    }
    EXPECT_NE(first.json_text.find(task), std::string::npos);
}

TEST(TemplatePrompt, PreviewsTheSampleOrARealNote) {
    ExportCmds t;
    const Json templ = *json::parse(settings::to_json(notes::default_template()));
    const std::string sample = t.value("template_prompt", {{"template", templ}, {"note", nullptr}}).get<std::string>();
    EXPECT_EQ(sample.rfind("SYSTEM\n", 0), 0u);
    const size_t user = sample.find("\n\nUSER\n");
    ASSERT_NE(user, std::string::npos);
    EXPECT_NE(sample.find("(the meeting transcript goes here)", user), std::string::npos);
    EXPECT_NE(sample.find("Dana", user), std::string::npos);  // the user's own label names the sample line
    EXPECT_EQ(t.value("template_prompt", {{"template", templ}, {"note", 4040}}).get<std::string>(), sample);
    EXPECT_EQ(t.value("template_prompt", {{"template", templ}}).get<std::string>(), sample);

    const std::string real = t.value("template_prompt", {{"template", templ}, {"note", t.id}}).get<std::string>();
    EXPECT_NE(real.find("Slides next.", real.find("\n\nUSER\n")), std::string::npos);
    EXPECT_EQ(real.find("(the meeting transcript goes here)"), std::string::npos);

    EXPECT_EQ(t.err("template_prompt", {{"template", 5}}).rfind("invalid args `template` for command `template_prompt`", 0),
              0u);
    t.ready = false;
    EXPECT_EQ(t.err("template_prompt", {{"template", templ}}), "Still starting; try again in a moment");
}

// ---- notes_regen_transcript and notes_regen_summary ----

TEST(NotesRegen, ATranscriptRedoMarksTheNoteAndQueuesOneJob) {
    ExportCmds t;
    notes::Note n = t.f.stored(t.id);
    n.error = "Earlier failure";
    t.f.save(n);
    const size_t events = t.f.events();
    EXPECT_EQ(t.call("notes_regen_transcript", {{"id", t.id}, {"engine", "local:whisper-small"}, {"model", "m"}, {"diarize", false}})
                  .json_text,
              "null");
    const notes::Note after = t.f.stored(t.id);
    EXPECT_EQ(after.status, "processing");
    EXPECT_EQ(after.stage, "transcribing");
    EXPECT_FALSE(after.error);
    ASSERT_EQ(t.f.events(), events + 1);
    EXPECT_EQ(t.f.ui.events.back().rfind("note-changed", 0), 0u);
    ASSERT_EQ(t.f.jobs.size(), 1u);
    EXPECT_EQ(t.f.jobs[0].kind, notes::NoteJob::Kind::RedoTranscript);
    EXPECT_EQ(t.f.jobs[0].note_id, t.id);
    EXPECT_EQ(t.f.jobs[0].provider, "local:whisper-small");
    EXPECT_EQ(t.f.jobs[0].model, "m");
    EXPECT_FALSE(t.f.jobs[0].diarize);
}

TEST(NotesRegen, SummaryRedosCarryTheChosenProvider) {
    ExportCmds t;
    t.call("notes_regen_summary", {{"id", t.id}, {"template", "stand-up"}, {"model", "x"}});
    t.call("notes_regen_summary", {{"id", t.id}, {"template", "stand-up"}, {"llm", nullptr}, {"model", "x"}});
    t.call("notes_regen_summary", {{"id", t.id}, {"template", ""}, {"llm", ""}, {"model", ""}});
    ASSERT_EQ(t.f.jobs.size(), 3u);
    EXPECT_EQ(t.f.jobs[0].llm, std::nullopt);
    EXPECT_EQ(t.f.jobs[1].llm, std::nullopt);
    EXPECT_EQ(t.f.jobs[2].llm, std::optional<std::string>(""));
    EXPECT_EQ(t.f.jobs[0].template_id, "stand-up");
    EXPECT_EQ(t.f.jobs[0].kind, notes::NoteJob::Kind::RedoSummary);
    EXPECT_EQ(t.f.stored(t.id).stage, "summarizing");
}

TEST(NotesRegen, RefusalsQueueNothingAndChangeNothing) {
    ExportCmds t;
    notes::Note rec = notes::testing::Engine::sample();
    rec.title = "Still going";
    rec.status = "recording";
    const int64_t recording = t.f.insert(rec);
    const std::string row = t.f.row(recording);
    const Json tr = {{"engine", "groq"}, {"model", ""}, {"diarize", true}};
    const Json su = {{"template", "x"}, {"model", ""}};
    struct Case {
        const char* command;
        Json args;
        const char* answer;  // nullptr: an argument error
    };
    auto with = [](Json a, Json more) {
        a.update(more);
        return a;
    };
    for (const Case& c : {Case{"notes_regen_transcript", with(tr, {{"id", 999}}), "Note not found"},
                          Case{"notes_regen_summary", with(su, {{"id", 999}}), "Note not found"},
                          Case{"notes_regen_transcript", with(tr, {{"id", recording}}), "Wait until the note is ready."},
                          Case{"notes_regen_summary", with(su, {{"id", recording}}), "Wait until the note is ready."},
                          Case{"notes_regen_transcript", with(tr, {{"id", t.id}, {"diarize", "yes"}}), nullptr},
                          Case{"notes_regen_transcript", with(tr, {{"id", std::to_string(t.id)}}), nullptr},
                          Case{"notes_regen_summary", with(su, {{"id", t.id}, {"llm", 3}}), nullptr}}) {
        const std::string why = t.err(c.command, c.args);
        if (c.answer) EXPECT_EQ(why, c.answer) << c.args.dump();
        else EXPECT_EQ(why.rfind("invalid args", 0), 0u) << why;
    }
    EXPECT_TRUE(t.f.jobs.empty());
    EXPECT_EQ(t.f.row(recording), row);
    EXPECT_EQ(t.f.stored(t.id).status, "ready");
    // A note already processing or failed may be asked again.
    notes::Note n = t.f.stored(t.id);
    n.status = "failed";
    t.f.save(n);
    EXPECT_EQ(t.call("notes_regen_transcript", with(tr, {{"id", t.id}})).json_text, "null");
    EXPECT_EQ(t.call("notes_regen_transcript", with(tr, {{"id", t.id}})).json_text, "null");
    EXPECT_EQ(t.f.jobs.size(), 2u);
    t.ready = false;
    EXPECT_EQ(t.err("notes_regen_summary", with(su, {{"id", t.id}})), "Still starting; try again in a moment");
    EXPECT_EQ(t.f.jobs.size(), 2u);
}

// ---- notes_engines and notes_in_call ----

TEST(NotesEngines, CloudRowsWithoutKeysOrModels) {
    ExportCmds t;
    t.ready = false;  // answers before the notes core
    const Json rows = t.value("notes_engines", Json::object());
    ASSERT_EQ(rows.size(), 4u);
    std::vector<std::string> ids;
    for (const auto& r : rows) {
        ids.push_back(r["id"]);
        EXPECT_EQ(r["configured"], false) << r["id"];
        EXPECT_EQ(r["diarize"], r["id"] == "deepgram" || r["id"] == "elevenlabs") << r["id"];
        EXPECT_FALSE(r["models"].empty());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"groq", "deepgram", "openai", "elevenlabs"}));
    EXPECT_EQ(rows[2]["models"], Json::parse(R"([["whisper-1","Whisper"]])"));
    EXPECT_EQ(rows[2]["name"], "OpenAI");
    EXPECT_EQ(t.call("notes_engines", Json::object()).json_text.rfind(R"([{"id":"groq","name":"Groq","diarize":false,"configured":false,"models":[[)", 0), 0u);
}

TEST(NotesEngines, KeysCustomProvidersAndLocalModels) {
    ExportCmds t;
    ASSERT_TRUE(keys::set("deepgram", "key-d").ok());
    t.app->update_settings([](settings::Settings& s) {
        s.speech.custom = {settings::CustomProvider{"custom-blank", "Blank", "  ", "m-b", ""},
                           settings::CustomProvider{"mine", "Mine", "http://127.0.0.1:9/v1", "m-1", ""}};
    });
    t.install("whisper-medium.gpu");
    t.install("parakeet-v3");
    t.install("whisper-base", "");           // empty manifest: not verified
    t.install("whisper-tiny", "{verified");  // not JSON: not verified

    Json rows = t.value("notes_engines", Json::object());
    ASSERT_EQ(rows.size(), 6u) << rows.dump();  // no support folder: no local model
    EXPECT_EQ(rows[1]["configured"], true);
    EXPECT_EQ(rows[4], Json::parse(R"({"id":"custom-blank","name":"Blank","diarize":false,"configured":false,"models":[["m-b","m-b"]]})"));
    EXPECT_EQ(rows[5]["configured"], true);

    t.install("support");
    t.install("whisper-base", R"({"verified": false})");
    t.install("whisper-small", "");  // empty manifest: not verified, support or not
    rows = t.value("notes_engines", Json::object());
    ASSERT_EQ(rows.size(), 8u) << rows.dump();
    EXPECT_EQ(rows[6]["id"], "local:parakeet-v3");
    const Json medium = Json::parse(R"j({"id":"local:whisper-medium","name":"Whisper Medium (on this PC)",
        "diarize":true,"configured":true,"models":[["whisper-medium","Whisper Medium"]]})j");
    EXPECT_EQ(rows[7], medium);
}

TEST(NotesInCall, MeetingAppsOnTheMicrophone) {
    ExportCmds t;
    t.app->update_settings([](settings::Settings& s) { s.notes.other_apps = {settings::OtherApp{"huddle-room", "Huddle Room"}}; });
    t.ready = false;
    EXPECT_EQ(t.value("notes_in_call", Json::object()), Json::array());
    EXPECT_EQ(t.asked_extra, std::vector<std::string>{"huddle-room"});
    using K = platform::AppKind;
    t.on_mic = {{K::Teams, 2}, {K::Browser, 1}};
    EXPECT_EQ(t.value("notes_in_call", Json::object()), Json::parse(R"(["teams","browser"])"));
    t.on_mic = {{K::Other, 5}, {K::Zoom, 1}};
    EXPECT_EQ(t.value("notes_in_call", Json::object()), Json::parse(R"(["other","zoom"])"));
}

}  // namespace
