// A note whose transcript names a speaker for every line (a service that never reuses its
// speaker numbers) is written, stored and exported in time linear in its lines.
#include <gtest/gtest.h>

#include <algorithm>

#include "testkit/cpu_time.hpp"
#include "notes/db.hpp"
#include "notes/export/export.hpp"
#include "notes/files.hpp"
#include "notes/lines.hpp"
#include "notes/store.hpp"
#include "notes/transcript_text.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::notes;
using mondrel::testkit::thread_seconds;
using mondrel::testkit::TempDir;

namespace {

// `lines` lines; with `each_own`, every line by a speaker of its own, else two people taking turns.
Note meeting(const TempDir& dir, size_t lines, bool each_own) {
    Note n;
    n.id = 1;
    n.created_at = "2026-03-04T10:15:00+01:00";
    n.title = "Long call";
    n.status = "ready";
    n.folder = (dir.path() / "n").string();
    n.speakers.push_back({"me", 1, "Ann", true, "", false});
    for (size_t i = 0; i < lines; ++i) {
        std::string key = "s" + std::to_string(each_own ? i + 2 : 2);
        if (each_own || i == 0) n.speakers.push_back({key, static_cast<uint32_t>(i + 2), "", false, "", false});
        n.segments.push_back({i * 1000, i * 1000 + 900, i % 3 == 0 ? "me" : key, "Line " + std::to_string(i), std::nullopt});
    }
    n.speakers.push_back({"s0", 0, "Never speaks", false, "", false});
    return n;
}

}  // namespace

TEST(SpeakersScale, LabelsAndParticipants) {
    TempDir dir;
    Note n = meeting(dir, 7, true);
    n.speakers[2].name = "  Bea  ";
    // Every speaker who has a line, in the speakers' order; a key with two entries counts once per
    // entry, its first entry giving the label.
    n.speakers.push_back({"s3", 9, "Second entry", false, "", false});
    EXPECT_EQ(participants(n),
              (std::vector<std::string>{"Ann", "Bea", "Speaker 4", "Speaker 6", "Speaker 7", "Second entry"}));
    n.segments.push_back({9000, 9100, "unknown", "Who?", std::nullopt});
    const std::string text = transcript_text(n);
    EXPECT_NE(text.find("[00:01] Bea: Line 1\n[00:02] Speaker 4: Line 2\n[00:03] Ann: Line 3"), std::string::npos) << text;
    EXPECT_NE(text.find("[00:09] unknown: Who?"), std::string::npos) << text;
    auto srt = exports::render_text(n, exports::ExportPart::Transcript, exports::ExportFormat::Srt, {});
    ASSERT_TRUE(srt.ok());
    EXPECT_NE(srt->find("Speaker 4: Line 2"), std::string::npos);
}

TEST(SpeakersScale, ASpeakerForEveryLineScalesLinearly) {
    TempDir a, b;
    const Note many = meeting(a, 6000, true), two = meeting(b, 6000, false);
    ASSERT_EQ(many.speakers.size(), 6002u);
    TempDir data;
    auto db = open_notes_db(data.path() / "notes.db");
    ASSERT_TRUE(db.ok());
    // The note's folder written, its row saved, its transcript exported and given to a model.
    auto time_of = [&](const Note& n) {
        const double t0 = thread_seconds();
        EXPECT_TRUE(files::write_note_folder(n, {}).ok());
        EXPECT_TRUE(insert_note(**db, n).ok());
        EXPECT_TRUE(exports::render_text(n, exports::ExportPart::Transcript, exports::ExportFormat::Vtt, {}).ok());
        EXPECT_FALSE(transcript_text(n).empty());
        return thread_seconds() - t0;
    };
    const auto [with_many, with_two] = testkit::best_of(3, [&] { return time_of(many); }, [&] { return time_of(two); });
    // The same lines either way, with more to write for thousands of speakers (their list, the
    // participants line): about twice the time. Looking up each line's speaker among all the
    // speakers cost their number times the lines: 18 times as long here.
    EXPECT_LE(with_many, 5.0 * with_two) << with_many << " s beside " << with_two << " s";
    RecordProperty("speaker_per_line", std::to_string(with_many));
    RecordProperty("two_speakers", std::to_string(with_two));
}

TEST(SpeakersScale, MovingALineAmongAsManySpeakersScalesLinearly) {
    TempDir dir;
    const Note many = meeting(dir, 6000, true);
    // Moving line 1 to the next line's speaker leaves its speaker without a line: it goes, with
    // every other speaker who has none (every third line is the microphone's), and the rest stay.
    Note moved = many;
    ASSERT_EQ(move_lines_to_speaker(moved, 1, "s4", false), 1u);
    EXPECT_EQ(moved.segments[1].speaker, "s4");
    EXPECT_EQ(moved.speakers.size(), 4000u);
    EXPECT_EQ(moved.speakers.front().key, "me");
    EXPECT_EQ(moved.speakers[1].key, "s4");
    EXPECT_EQ(speaker_label(moved.speakers, "s3"), "s3");

    // Beside a plain copy of the note: the move looks at each line and each speaker once.
    double move = 1e9, copy = 1e9;
    for (int run = 0; run < 5; ++run) {
        Note n = many;
        double t0 = thread_seconds();
        move_lines_to_speaker(n, 1, "s4", false);
        move = std::min(move, thread_seconds() - t0);
        t0 = thread_seconds();
        Note c = many;
        copy = std::min(copy, thread_seconds() - t0);
        EXPECT_EQ(c.segments.size(), many.segments.size());
    }
    // Searching every line for each speaker took five times the copy, and more with every line.
    EXPECT_LE(move, 3.0 * copy) << move << " s beside " << copy << " s";
    RecordProperty("move", std::to_string(move));
    RecordProperty("copy", std::to_string(copy));
}
