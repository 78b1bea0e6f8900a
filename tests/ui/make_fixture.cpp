// Writes a data folder for the page tests through the program's own writers:
//   mondrel_ui_fixture <folder>
// and points a copy of it at its own files (the notes' folders and recordings, the dictation's
// audio and the notes folder are stored as full paths, which a plain copy leaves in the original):
//   mondrel_ui_fixture --relocate <copy> <original>
// settings.json with the first-run setup done, three meeting notes (database rows and their
// Markdown folders, seven tags among them), a fourth note for the note page (three speakers,
// twelve lines, a summary written with a speaker's old label, two images) and a week of dictation
// totals with a few history rows, the newest of which keeps its audio (take.ogg, a one-second tone
// written by the program's Opus encoder). The first note keeps a meeting recording
// (audio/two-channel.ogg: 20 s, 440 Hz on the left, the user's side, and 1 kHz on the right);
// audio/mono.ogg is a one-channel recording of the same length for the player's tests.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/opus.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/try.hpp"
#include "history/history.hpp"
#include "history/rows.hpp"
#include "notes/db.hpp"
#include "notes/engine.hpp"
#include "notes/files.hpp"
#include "notes/store.hpp"
#include "settings/settings.hpp"

namespace stdfs = std::filesystem;
using namespace mondrel;

namespace {

int fail(const std::string& what, const std::string& message) {
    std::fprintf(stderr, "mondrel_ui_fixture: %s: %s\n", what.c_str(), message.c_str());
    return 1;
}

struct FixtureNote {
    const char* created_at;
    const char* title;
    uint64_t duration_ms;
    const char* summary;
};

constexpr FixtureNote kNotes[] = {
    {"2026-12-10T09:30:00+00:00", "Roadmap review", 1'860'000, "Agreed to ship the export first."},
    {"2026-12-14T14:00:00+00:00", "Hiring sync", 1'200'000, "Two candidates move to the last round."},
    {"2026-12-16T11:15:00+00:00", "Budget check-in", 900'000, "Travel stays within the plan."},
};

// The notes list's tags: seven across the three notes, so the list shows five chips and the
// "All tags" menu holds two more ("planning" on every note comes first, the rest by name).
std::vector<std::string> fixture_tags(const std::string& title) {
    if (title == "Roadmap review") return {"planning", "product"};
    if (title == "Hiring sync") return {"planning", "hiring", "people"};
    if (title == "Budget check-in") return {"planning", "sales", "finance", "travel"};
    return {};
}

// A small valid PNG (one red pixel) for the note's images.
constexpr unsigned char kPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01,
    0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00, 0x0C, 0x49, 0x44, 0x41,
    0x54, 0x08, 0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xDD, 0x8D, 0xB0, 0x00, 0x00, 0x00,
    0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82,
};

// The note the note page's tests open: the user ("me", named), a named Speaker 3 and an unnamed
// Speaker 2; twelve lines; a summary written while Speaker 2 had no name (beside "Speaker 20",
// which is no speaker's label); two images in the folder's images/.
int add_page_note(const stdfs::path& dir, sql::Db& db, const notes::files::Templates& templates) {
    notes::Note n;
    n.created_at = "2026-12-08T15:00:00+00:00";  // older than the other three: Home lists those
    n.title = "Launch planning";
    n.title_source = "user";
    n.duration_ms = 72'000;
    n.status = "done";
    n.source = "mic";
    n.channels = "both";
    n.template_id = "meeting-notes";
    n.speakers = {{"me", 1, "Ines Varga", false, "", false}, {"s2", 2, "", false, "", false}, {"s3", 3, "Oskar Lind", false, "", false}};
    const char* lines[][2] = {
        {"me", "Thanks for joining, let's plan the launch."},
        {"s2", "I have the figures from last week."},
        {"me", "we meet on tuesday."},
        {"s3", "Tuesday works for me."},
        {"s2", "Then I'll send the deck before that."},
        {"me", "Good, and the press note?"},
        {"s3", "Jon writes it, I review it."},
        {"s2", "The budget is still open."},
        {"me", "Let's close it by Friday."},
        {"s3", "Agreed."},
        {"s2", "I'll book the room."},
        {"me", "Thanks everyone."},
    };
    uint64_t t = 1000;
    for (const auto& [who, text] : lines) {
        n.segments.push_back({t, t + 4500, who, text, std::nullopt});
        t += 5500;
    }
    n.summary = "## Launch\n\nSpeaker 2 sends the deck; Speaker 20 was not invited. Oskar Lind reviews the press note.";
    n.summary_names = {{"me", "Ines Varga"}, {"s2", "Speaker 2"}, {"s3", "Oskar Lind"}};
    n.images = {{"board.png", 6000, "Whiteboard", "paste"}, {"slide.png", 30000, "", "drop"}};
    n.folder = notes::files::free_folder_path(dir / "Notes", n).string();
    auto id = notes::insert_note(db, n);
    if (!id) return fail("note " + n.title, id.error().message);
    n.id = *id;
    auto written = notes::files::write_note_folder(n, templates);
    if (!written) return fail("note folder " + n.title, written.error().message);
    const std::string png(reinterpret_cast<const char*>(kPng), sizeof kPng);
    std::error_code ec;
    stdfs::create_directories(*written / "images", ec);
    for (const auto& image : n.images) {
        if (auto w = fs::write_atomic(*written / "images" / image.file, png); !w) return fail("image " + image.file, w.error().message);
    }
    return 0;
}

// Writes one 16 kHz spool (signed 16-bit samples) holding a sine tone.
Status write_tone_spool(const stdfs::path& path, double hz, double seconds) {
    const auto count = static_cast<size_t>(seconds * audio::opus::kRate);
    std::string bytes(count * 2, '\0');
    for (size_t k = 0; k < count; ++k) {
        const auto v = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * hz * static_cast<double>(k) / audio::opus::kRate));
        bytes[2 * k] = static_cast<char>(v & 0xff);
        bytes[2 * k + 1] = static_cast<char>((v >> 8) & 0xff);
    }
    return fs::write_atomic(path, bytes);
}

// The meeting recordings, through the recorder's own encoder: audio/two-channel.ogg (left 440 Hz,
// right 1 kHz) and audio/mono.ogg (440 Hz), 20 s each. Returns the two-channel file's path.
Result<stdfs::path> write_note_audio(const stdfs::path& dir) {
    const stdfs::path audio_dir = dir / "audio";
    std::error_code ec;
    stdfs::create_directories(audio_dir, ec);
    if (ec) return err("create " + audio_dir.string() + ": " + ec.message());
    const stdfs::path left = audio_dir / "left.pcm";
    const stdfs::path right = audio_dir / "right.pcm";
    TRY_OK(write_tone_spool(left, 440.0, 20.0));
    TRY_OK(write_tone_spool(right, 1000.0, 20.0));
    const stdfs::path stereo = audio_dir / "two-channel.ogg";
    TRY_OK(audio::opus::write_spools({left, right}, stereo));
    TRY_OK(audio::opus::write_spools({left}, audio_dir / "mono.ogg"));
    stdfs::remove(left, ec);
    stdfs::remove(right, ec);
    return stereo;
}

// Every stored path under `from` is moved under `to`, in the databases and in settings.json.
int relocate(const stdfs::path& to, const stdfs::path& from) {
    const std::string old_root = from.string();
    const std::string new_root = to.string();
    auto move_column = [&](sql::Db& db, const char* table, const char* column) -> int {
        const std::string sql = std::string("UPDATE ") + table + " SET " + column + " = ?2 || substr(" + column +
                                ", length(?1) + 1) WHERE substr(" + column + ", 1, length(?1)) = ?1";
        auto st = db.prepare(sql);
        if (!st) return fail(std::string(table) + "." + column, st.error().message);
        st->bind(1, old_root).bind(2, new_root);
        if (auto r = st->step(); !r) return fail(std::string(table) + "." + column, r.error().message);
        return 0;
    };
    auto notes_db = notes::open_notes_db(to / "notes.db");
    if (!notes_db) return fail("notes.db", notes_db.error().message);
    if (int f = move_column(**notes_db, "notes", "folder") + move_column(**notes_db, "notes", "audio_path"); f != 0) return f;
    auto history_db = history::open_db(to / "history.db");
    if (!history_db) return fail("history.db", history_db.error().message);
    if (int f = move_column(**history_db, "dictations", "audio_path"); f != 0) return f;

    auto text = fs::read_file(to / "settings.json");
    if (!text) return fail("settings.json", text.error().message);
    // The paths as they stand inside JSON strings.
    auto quoted = [](const std::string& v) {
        std::string q = json::Json(v).dump();
        return q.substr(1, q.size() - 2);
    };
    const std::string a = quoted(old_root);
    const std::string b = quoted(new_root);
    std::string out;
    out.reserve(text->size());
    for (size_t at = 0;;) {
        size_t hit = text->find(a, at);
        out.append(*text, at, hit == std::string::npos ? std::string::npos : hit - at);
        if (hit == std::string::npos) break;
        out += b;
        at = hit + a.size();
    }
    if (auto w = fs::write_atomic(to / "settings.json", out); !w) return fail("settings.json", w.error().message);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--relocate") return relocate(argv[2], argv[3]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: mondrel_ui_fixture <folder> | --relocate <copy> <original>\n");
        return 2;
    }
    const stdfs::path dir = argv[1];
    std::error_code ec;
    stdfs::remove_all(dir, ec);
    stdfs::create_directories(dir, ec);
    if (ec) return fail("create " + dir.string(), ec.message());

    settings::Settings s = settings::Settings::defaults();
    s.onboarding.completed = true;
    s.notes.folder = (dir / "Notes").string();
    if (auto st = settings::save(dir, s); !st) return fail("settings.json", st.error().message);

    auto notes_db = notes::open_notes_db(dir / "notes.db");
    if (!notes_db) return fail("notes.db", notes_db.error().message);
    auto note_audio = write_note_audio(dir);
    if (!note_audio) return fail("note audio", note_audio.error().message);
    const auto templates = notes::templates_of(s);
    for (const auto& f : kNotes) {
        notes::Note n;
        n.created_at = f.created_at;
        n.title = f.title;
        n.title_source = "user";
        n.duration_ms = f.duration_ms;
        n.status = "done";
        n.source = "mic";
        n.channels = "mic";
        n.template_id = "meeting-notes";
        n.summary = f.summary;
        n.segments = {{0, 4000, "me", "Let's get started.", std::nullopt}};
        n.tags = fixture_tags(f.title);
        if (&f == &kNotes[0]) n.audio_path = note_audio->string();
        n.folder = notes::files::free_folder_path(dir / "Notes", n).string();
        auto id = notes::insert_note(**notes_db, n);
        if (!id) return fail("note " + std::string(f.title), id.error().message);
        n.id = *id;
        if (auto written = notes::files::write_note_folder(n, templates); !written) {
            return fail("note folder " + std::string(f.title), written.error().message);
        }
    }

    if (int failed = add_page_note(dir, **notes_db, templates); failed != 0) return failed;

    auto history_db = history::open_db(dir / "history.db");
    if (!history_db) return fail("history.db", history_db.error().message);
    const char* days[] = {"2026-12-10", "2026-12-12", "2026-12-14", "2026-12-16"};
    int64_t words = 300;
    for (const char* day : days) {
        if (auto st = history::add_daily_totals(**history_db, day, words, 6, words * 400); !st) {
            return fail("daily totals", st.error().message);
        }
        words += 150;
    }
    std::vector<float> tone(16000);
    for (size_t k = 0; k < tone.size(); ++k) tone[k] = 0.2f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * k / 16000.0));
    auto take = audio::opus::encode_take(tone);
    if (!take) return fail("take.ogg", take.error().message);
    const stdfs::path take_path = dir / "take.ogg";
    if (auto w = fs::write_atomic(take_path, std::string(take->begin(), take->end())); !w) return fail("take.ogg", w.error().message);
    for (int i = 0; i < 3; ++i) {
        history::HistoryRow row;
        row.created_at = "2026-12-16T10:0" + std::to_string(i) + ":00+00:00";
        row.text = "Fixture dictation number " + std::to_string(i + 1) + ".";
        row.raw_text = row.text;
        row.duration_ms = 3000;
        row.provider = "groq";
        row.model = "whisper-large-v3";
        row.inserted_via = "paste";
        row.status = "ok";
        if (i == 2) row.audio_path = take_path.string();
        if (auto id = history::add_row(**history_db, row, 500); !id) return fail("history row", id.error().message);
    }
    return 0;
}
