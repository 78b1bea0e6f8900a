// Writes a data folder for the page tests through the program's own writers:
//   mondrel_ui_fixture <folder>
// settings.json with the first-run setup done, three meeting notes (database rows and their
// Markdown folders, seven tags among them) and a week of dictation totals with a few history
// rows, the newest of which keeps its audio (take.ogg, a one-second tone written by the program's Opus encoder).
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/opus.hpp"
#include "core/fs.hpp"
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mondrel_ui_fixture <folder>\n");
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
        n.folder = notes::files::free_folder_path(dir / "Notes", n).string();
        auto id = notes::insert_note(**notes_db, n);
        if (!id) return fail("note " + std::string(f.title), id.error().message);
        n.id = *id;
        if (auto written = notes::files::write_note_folder(n, templates); !written) {
            return fail("note folder " + std::string(f.title), written.error().message);
        }
    }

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
