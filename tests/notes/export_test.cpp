// A note exported as text, subtitles and audio: the renderings against hand-written files, the
// refusals, the files left on disk when an export fails, and the audio formats other players read.
#include "notes/export/export.hpp"

#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <fstream>
#include <random>

#include "audio/opus.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "core/regex.hpp"
#include "notes/db.hpp"
#include "notes/store.hpp"
#include "testkit/fakes/audio_writers.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::notes::exports {
namespace {

namespace stdfs = std::filesystem;
using testkit::TempDir;

std::string golden(const std::string& name) {
    return testkit::read_text(stdfs::path(NOTES_GOLDEN_DIR) / "export" / name);
}

// Two speakers (one label with ">"), a line and an image at the same millisecond, a 200 ms line,
// a line past the hour, an image with a blank caption, a folder with a blank and "é".
Note sample_note() {
    Note n;
    n.title = "Quarterly sync";
    n.created_at = "2026-03-04T10:15:00+01:00";
    n.duration_ms = 125'000;
    n.folder = "/notes/Team \u00e9 folder/2026-03-04 Quarterly sync";
    n.speakers = {{"s1", 1, "Anna", true, "", false}, {"s2", 2, "Bo>rk", false, "", false}};
    n.segments = {{1, 201, "s2", "Hi all", std::nullopt},
                  {65'432, 67'000, "s1", "  Hello  ", std::nullopt},
                  {3'725'000, 3'728'000, "s2", "Costs < 5 & rising", std::nullopt}};
    n.images = {{"snip 1.png", 1, "  ", "Screen snip"}, {"board.png", 70'000, " Whiteboard ", "Clipboard"}};
    n.summary = "## Summary\n\nWe met.\n\n## Action items\n\n- [ ] **Send** the [report](http://x.test/r)\n"
                "  - [x] Draft ![chart](c.png) *soon* _ok_\n";
    return n;
}

TEST(NoteExport, RenderingsMatchTheHandWrittenFiles) {
    const Note n = sample_note();
    const struct {
        ExportPart part;
        ExportFormat format;
        const char* file;
    } cases[] = {
        {ExportPart::Summary, ExportFormat::Md, "summary.md"},
        {ExportPart::Summary, ExportFormat::Txt, "summary.txt"},
        {ExportPart::Transcript, ExportFormat::Md, "transcript.md"},
        {ExportPart::Transcript, ExportFormat::Txt, "transcript.txt"},
        {ExportPart::Transcript, ExportFormat::Srt, "transcript.srt"},
        {ExportPart::Transcript, ExportFormat::Vtt, "transcript.vtt"},
    };
    for (const auto& c : cases) {
        auto text = render_text(n, c.part, c.format, Options{});
        ASSERT_TRUE(text) << c.file << ": " << text.error().message;
        EXPECT_EQ(*text, golden(c.file)) << c.file;
    }
}

TEST(NoteExport, OptionsAndEmptyParts) {
    Note n = sample_note();
    Options off;
    off.title = false;
    off.images = false;
    // Only title and images change a text export.
    Options others;
    others.summary = others.actions = others.decisions = others.notes = false;
    others.transcript = true;

    EXPECT_EQ(transcript_text(n, off, TextForm::Markdown),
              "[00:00] Bo>rk: Hi all\n[01:05] Anna: Hello\n[1:02:05] Bo>rk: Costs < 5 & rising\n");
    EXPECT_EQ(*render_text(n, ExportPart::Summary, ExportFormat::Md, others), golden("summary.md"));
    EXPECT_EQ(*render_text(n, ExportPart::Transcript, ExportFormat::Txt, others), golden("transcript.txt"));
    Options images_only = off;
    images_only.images = true;
    EXPECT_EQ(transcript_text(n, images_only, TextForm::Plain).rfind("[00:00] (image: Screen snip)\n[00:00] Bo>rk", 0), 0u);

    // A summary export without a summary: the header and one line break.
    n.summary.reset();
    n.images.clear();
    EXPECT_EQ(summary_markdown(n, Options{}), header(n, Options{}, TextForm::Markdown) + "\n");
    EXPECT_EQ(summary_markdown(n, off), "\n");
    EXPECT_EQ(*render_text(n, ExportPart::Summary, ExportFormat::Txt, off), "");

    Note empty;
    EXPECT_EQ(transcript_text(empty, off, TextForm::Markdown), "");
    EXPECT_EQ(subtitles(empty, SubtitleForm::WebVtt), "WEBVTT\n\n");
    EXPECT_EQ(subtitles(empty, SubtitleForm::Srt), "");
}

TEST(NoteExport, SubtitleCuesKeepToOneLineAndVttEscapes) {
    Note n;
    n.speakers = {{"s1", 1, "A&B <x>", false, "", false}};
    n.segments = {{0, 3000, "s1", "one\ntwo\r\n\r\nthree --> four", std::nullopt},
                  {5000, 5100, "s1", "plain", std::nullopt}};
    EXPECT_EQ(subtitles(n, SubtitleForm::Srt),
              "1\n00:00:00,000 --> 00:00:03,000\nA&B <x>: one two three --> four\n\n"
              "2\n00:00:05,000 --> 00:00:05,500\nA&B <x>: plain\n\n");
    EXPECT_EQ(subtitles(n, SubtitleForm::WebVtt),
              "WEBVTT\n\n00:00:00.000 --> 00:00:03.000\n<v A&B <x>one two three --&gt; four\n\n"
              "00:00:05.000 --> 00:00:05.500\n<v A&B <x>plain\n\n");
}

TEST(NoteExport, ImageUrls) {
    const struct {
        const char* folder;
        const char* file;
        const char* url;
    } cases[] = {
        {"/home/kim/My Notes/n1", "a b.png", "file:///home/kim/My%20Notes/n1/images/a%20b.png"},
        {"/n/caf\u00e9", "x:y#?.jpg", "file:///n/caf%C3%A9/images/x:y%23%3F.jpg"},
        {"C:\\Notes\\n1", "i.png", "file:///C:/Notes/n1/images/i.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(image_url(c.folder, c.file), c.url) << c.folder;
}

TEST(NoteExport, PlainLines) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"## Decisions", "Decisions"},
        {"#NoBlank", "NoBlank"},
        {"  - [x] **Done** item", "  - Done item"},
        {"- [ ] open", "- open"},
        {"- [X] upper stays", "- [X] upper stays"},
        {"*one* _two_ **three**", "*one* _two_ three"},
        {"![alt](a.png) and ![](b.png)", "[alt] and []"},
        {"[text](http://x.test) and [](empty)", "text and [](empty)"},
        {"**unbalanced", "unbalanced"},
        {"\t\u00a0lead", "\t\u00a0lead"},
    };
    for (const auto& c : cases) EXPECT_EQ(plain_line(c.in), c.out) << c.in;
    EXPECT_EQ(strip_regexes("# T\r\n\r\n- [ ] a\n"), "T\n\n- a");
    EXPECT_EQ(strip_regexes(""), "");
    EXPECT_EQ(strip_regexes("a\n\n"), "a\n");
    // Control characters and a 1 MB line pass through without a stall or a fault.
    const std::string big = "**" + std::string(1 << 20, 'x') + " \x01\x85 [a](b";
    EXPECT_EQ(plain_line(big), std::string(1 << 20, 'x') + " \x01\x85 [a](b");
}

TEST(NoteExport, RefusedPairs) {
    const Note n = sample_note();
    using P = ExportPart;
    using F = ExportFormat;
    const std::string not_available = "That format isn't available for this", not_text = "Not a text format";
    const struct {
        P part;
        F format;
        const std::string& sentence;
    } cases[] = {
        {P::Summary, F::Srt, not_available}, {P::Summary, F::Vtt, not_available}, {P::Summary, F::Mp3, not_available},
        {P::Summary, F::Pdf, not_text},      {P::Summary, F::Docx, not_text},     {P::Summary, F::Html, not_text},
        {P::Transcript, F::Html, not_available}, {P::Transcript, F::Opus, not_available},
        {P::Transcript, F::Pdf, not_text},   {P::Transcript, F::Docx, not_text},  {P::Audio, F::Md, not_available},
        {P::Audio, F::Opus, not_text},       {P::Audio, F::M4a, not_text},
    };
    for (const auto& c : cases) {
        auto r = render_text(n, c.part, c.format, Options{});
        ASSERT_FALSE(r) << log_name(c.part) << " " << log_name(c.format);
        EXPECT_EQ(r.error().message, c.sentence) << log_name(c.part) << " " << log_name(c.format);
    }
}

TEST(NoteExport, OptionsFromJson) {
    const Options d = options_from_json(json::Json::object());
    EXPECT_TRUE(d.title && d.images && d.summary && d.actions && d.decisions && d.notes);
    EXPECT_FALSE(d.transcript);
    const Options o = options_from_json(json::Json::parse(R"({"title":false,"transcript":true,"images":"no","x":1})"));
    EXPECT_FALSE(o.title);
    EXPECT_TRUE(o.transcript);
    EXPECT_TRUE(o.images);
}

// ---- whole exports over a notes store ----

struct Store {
    TempDir dir;
    NotesCore core{std::move(open_notes_db(dir / "notes.db")).value()};
    platform::FakeAudioWriters fake_writers;

    int64_t add(Note n) {
        auto g = core.db_lock.lock();
        return *insert_note(***g, n);
    }
    Status run_export(int64_t id, ExportPart part, ExportFormat format, const stdfs::path& target,
                      platform::AudioWriters* writers = nullptr) {
        return run(core, id, part, format, Options{}, target, writers ? *writers : fake_writers);
    }
};

std::vector<std::string> export_lines(const log::Capture& logs) {
    std::vector<std::string> out;
    for (const auto& l : logs.lines())
        if (l.target == "mondrel_lib::notes" && l.message.find(": export ") != std::string::npos) out.push_back(l.message);
    return out;
}

TEST(NoteExportRun, WritesTextAndLogsEveryOutcomeButRefusals) {
    Store s;
    const int64_t id = s.add(sample_note());
    log::Capture logs;

    const stdfs::path srt = s.dir / "out.srt";
    ASSERT_TRUE(s.run_export(id, ExportPart::Transcript, ExportFormat::Srt, srt));
    EXPECT_EQ(testkit::read_text(srt), golden("transcript.srt"));
    EXPECT_FALSE(stdfs::exists(s.dir / "out.srt.part"));

    const struct {
        int64_t id;
        ExportPart part;
        ExportFormat format;
        const char* sentence;
    } refused[] = {
        {id + 100, ExportPart::Transcript, ExportFormat::Md, "Note not found"},
        {id, ExportPart::Summary, ExportFormat::Srt, "That format isn't available for this"},
        {id, ExportPart::Transcript, ExportFormat::Html, "That format isn't available for this"},
        {id, ExportPart::Transcript, ExportFormat::Docx, "Not a text format"},
        {id, ExportPart::Audio, ExportFormat::Opus, "The audio was removed"},
    };
    for (const auto& c : refused) {
        const stdfs::path target = s.dir / "refused.out";
        auto st = s.run_export(c.id, c.part, c.format, target);
        ASSERT_FALSE(st) << c.sentence;
        EXPECT_EQ(st.error().message, c.sentence);
        EXPECT_FALSE(stdfs::exists(target)) << c.sentence;
    }
    auto st = s.run_export(id, ExportPart::Transcript, ExportFormat::Pdf, s.dir / "x.pdf");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "PDF is printed by the window");

    const auto lines = export_lines(logs);
    ASSERT_EQ(lines.size(), 2u);
    const Regex ok("^note " + std::to_string(id) + ": export Transcript Srt ok in \\d+ ms$");
    const Regex failed("^note " + std::to_string(id) + ": export Transcript Pdf failed in \\d+ ms$");
    EXPECT_TRUE(ok.matches(lines[0])) << lines[0];
    EXPECT_TRUE(failed.matches(lines[1])) << lines[1];
}

// An export that fails over an existing file keeps that file's bytes and leaves no .part file.
TEST(NoteExportRun, AFailedExportKeepsTheFileThatWasThere) {
    Store s;
    Note n = sample_note();
    testkit::write_text(s.dir / "rec.ogg", "OggS not really");
    n.audio_path = (s.dir / "rec.ogg").string();
    const int64_t id = s.add(n);

    for (ExportFormat f : {ExportFormat::Md, ExportFormat::Opus, ExportFormat::Mp3}) {
        SCOPED_TRACE(std::string(log_name(f)));
        const ExportPart part = f == ExportFormat::Md ? ExportPart::Transcript : ExportPart::Audio;
        // The .part name is taken by a folder: nothing can be written.
        const stdfs::path target = s.dir / ("kept." + std::string(log_name(f)));
        testkit::write_text(target, "OLD BYTES");
        stdfs::create_directory(s.dir / (target.filename().string() + ".part"));
        auto st = s.run_export(id, part, f, target);
        ASSERT_FALSE(st);
        EXPECT_EQ(testkit::read_text(target), "OLD BYTES");
        EXPECT_TRUE(stdfs::is_directory(s.dir / (target.filename().string() + ".part")));

        // The target is a folder with something in it: the .part is written but can't be renamed.
        const stdfs::path folder = s.dir / ("folder." + std::string(log_name(f)));
        stdfs::create_directories(folder / "inside");
        st = s.run_export(id, part, f, folder);
        ASSERT_FALSE(st);
        EXPECT_FALSE(stdfs::exists(s.dir / (folder.filename().string() + ".part")));
        EXPECT_TRUE(stdfs::is_directory(folder / "inside"));
    }
    auto st = s.run_export(id, ExportPart::Transcript, ExportFormat::Md, s.dir / "folder.Md");
    EXPECT_EQ(st.error().message.rfind("Couldn't write the file: ", 0), 0u) << st.error().message;
}

void write_spool(const stdfs::path& p, size_t samples) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> d(-9000, 9000);
    std::vector<int16_t> v(samples);
    for (auto& x : v) x = static_cast<int16_t>(d(rng));
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * 2));
}

TEST(NoteExportRun, AudioFormats) {
    Store s;
    write_spool(s.dir / "a.pcm", 2 * 16000);
    ASSERT_TRUE(audio::opus::write_spools({s.dir / "a.pcm"}, s.dir / "rec.ogg"));
    Note n = sample_note();
    n.audio_path = (s.dir / "rec.ogg").string();
    const int64_t id = s.add(n);

    ASSERT_TRUE(s.run_export(id, ExportPart::Audio, ExportFormat::Opus, s.dir / "copy.opus"));
    EXPECT_EQ(testkit::read_text(s.dir / "copy.opus"), testkit::read_text(s.dir / "rec.ogg"));

    platform::FfmpegAudioWriters real;
    const struct {
        ExportFormat format;
        const char* file;
        const char* codec;
    } formats[] = {{ExportFormat::Mp3, "out.mp3", "mp3"}, {ExportFormat::M4a, "out.m4a", "aac"}};
    for (const auto& f : formats) {
        const stdfs::path out = s.dir / f.file;
        auto st = s.run_export(id, ExportPart::Audio, f.format, out, &real);
        ASSERT_TRUE(st) << f.file << ": " << st.error().message;
        EXPECT_FALSE(stdfs::exists(s.dir / (std::string(f.file) + ".part")));
        auto probe = proc::run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate:format=duration",
                                "-of", "json", out.string()});
        ASSERT_TRUE(probe) << "ffprobe (ffmpeg) is needed: " << probe.error().message;
        ASSERT_EQ(probe->exit_code, 0) << probe->err;
        const auto j = json::Json::parse(probe->out);
        EXPECT_EQ(j["streams"][0]["codec_name"], f.codec);
        EXPECT_EQ(j["streams"][0]["sample_rate"], "48000");
        EXPECT_NEAR(std::stod(j["format"]["duration"].get<std::string>()), 2.0, 0.05) << probe->out;
    }

    // A recording that is gone or is a folder, and one with nothing after its headers.
    const struct {
        std::optional<std::string> audio;
        const char* sentence;
    } cases[] = {
        {(s.dir / "missing.ogg").string(), "The audio was removed"},
        {s.dir.path().string(), "The audio was removed"},
        {std::nullopt, "The audio was removed"},
    };
    for (const auto& c : cases) {
        Note m = sample_note();
        m.audio_path = c.audio;
        const int64_t other = s.add(m);
        auto st = s.run_export(other, ExportPart::Audio, ExportFormat::Mp3, s.dir / "none.mp3", &real);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message, c.sentence);
        EXPECT_FALSE(stdfs::exists(s.dir / "none.mp3"));
    }
}

// The recording with its pre-skip (48 kHz units) raised so far that no sample outlives it.
void set_pre_skip(const stdfs::path& p, uint16_t pre_skip) {
    std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
    std::vector<unsigned char> page(28 + 19);
    f.read(reinterpret_cast<char*>(page.data()), static_cast<std::streamsize>(page.size()));
    page[28 + 10] = static_cast<unsigned char>(pre_skip);
    page[28 + 11] = static_cast<unsigned char>(pre_skip >> 8);
    ogg_page og{page.data(), 28, page.data() + 28, 19};
    ogg_page_checksum_set(&og);
    f.seekp(0);
    f.write(reinterpret_cast<const char*>(page.data()), static_cast<std::streamsize>(page.size()));
}

// Recordings that are not Ogg Opus at all, or are cut short: a sentence, no file, no .part.
TEST(NoteExportRun, DamagedRecordingsGiveASentence) {
    Store s;
    write_spool(s.dir / "a.pcm", 16000);
    ASSERT_TRUE(audio::opus::write_spools({s.dir / "a.pcm"}, s.dir / "good.ogg"));
    const std::string good = testkit::read_text(s.dir / "good.ogg");
    std::string flipped = good;
    flipped[40] = static_cast<char>(flipped[40] ^ 0x5A);  // inside the first page: its checksum fails
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"text", "hello, not a recording"},
        {"capture pattern only", "OggS"},
        {"first page cut", good.substr(0, 30)},
        {"headers cut", good.substr(0, 60)},
        {"checksum", flipped},
        {"huge segment table", std::string("OggS\0\2", 6) + std::string(20, '\0') + std::string(1, '\xff') + std::string(300, '\xff')},
    };
    platform::FfmpegAudioWriters real;
    for (const auto& c : cases) {
        testkit::write_text(s.dir / "bad.ogg", c.bytes);
        Note n = sample_note();
        n.audio_path = (s.dir / "bad.ogg").string();
        const int64_t id = s.add(n);
        auto st = s.run_export(id, ExportPart::Audio, ExportFormat::M4a, s.dir / "bad.m4a", &real);
        ASSERT_FALSE(st) << c.name;
        EXPECT_FALSE(st.error().message.empty()) << c.name;
        EXPECT_FALSE(stdfs::exists(s.dir / "bad.m4a")) << c.name;
        EXPECT_FALSE(stdfs::exists(s.dir / "bad.m4a.part")) << c.name;
    }
}

TEST(NoteExportRun, AudioWithNothingPastItsPreSkipIsEmptyAndWritesNothing) {
    Store s;
    write_spool(s.dir / "a.pcm", 600);  // two packets: 640 samples at 16 kHz
    ASSERT_TRUE(audio::opus::write_spools({s.dir / "a.pcm"}, s.dir / "rec.ogg"));
    set_pre_skip(s.dir / "rec.ogg", 3 * 640);
    Note n = sample_note();
    n.audio_path = (s.dir / "rec.ogg").string();
    const int64_t id = s.add(n);
    platform::FfmpegAudioWriters real;
    auto st = s.run_export(id, ExportPart::Audio, ExportFormat::M4a, s.dir / "out.m4a", &real);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "The audio is empty");
    EXPECT_FALSE(stdfs::exists(s.dir / "out.m4a"));
    EXPECT_FALSE(stdfs::exists(s.dir / "out.m4a.part"));
}

}  // namespace
}  // namespace mondrel::notes::exports
