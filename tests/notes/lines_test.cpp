#include "notes/lines.hpp"

#include <gtest/gtest.h>

#include "edit_fixture.hpp"

using namespace mondrel;
using namespace mondrel::notes;
using namespace mondrel::notes::testing;
namespace stdfs = std::filesystem;

namespace {
Segment line(uint64_t s, const char* who, const char* text = "x") { return Segment{s, s + 1, who, text, {}}; }
}  // namespace

TEST(MoveLines, FollowingStopsAtAnotherSpeakerAndSpeakersNoLongerSpeakingGo) {
    Note n = Engine::sample();
    n.segments = {line(0, "s2"), line(1, "s2"), line(2, "s2"), line(3, "s3"), line(4, "s2")};
    n.summary = "S";
    EXPECT_EQ(move_lines_to_speaker(n, 0, "s3", true), 3u);
    EXPECT_EQ(n.segments[2].speaker, "s3");
    EXPECT_EQ(n.segments[4].speaker, "s2");
    EXPECT_TRUE(n.summary_stale);

    Note m = Engine::sample();  // me, s2, s3, s2
    m.speakers.push_back(Speaker{"s4", 4, "", false, "", false});
    m.left_out = {line(9, "s4")};
    EXPECT_EQ(move_lines_to_speaker(m, 2, "s2", false), 1u);  // s3's last line
    std::vector<std::string> keys;
    for (auto& s : m.speakers) keys.push_back(s.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"me", "s2", "s4"}));  // mic and left-out speakers stay
    EXPECT_FALSE(m.summary_stale);
    EXPECT_EQ(move_lines_to_speaker(m, 9, "s2", false), 0u);
    EXPECT_EQ(move_lines_to_speaker(m, 0, "zz", false), 0u);
}

TEST(MoveLines, NewSpeakersAreNumberedAfterTheHighest) {
    Note n;
    EXPECT_EQ(add_named_speaker(n, "A"), "s2");
    Note m;
    m.speakers = {Speaker{"s1", 1, "", false, "", false}, Speaker{"s2", 2, "", false, "", false},
                  Speaker{"s5", 5, "", false, "", false}};
    EXPECT_EQ(add_named_speaker(m, "Ana"), "s6");
    EXPECT_EQ(m.speakers.back(), (Speaker{"s6", 6, "Ana", false, "", false}));
}

TEST(MoveLines, ReassignAnswersAndRefusals) {
    Engine f;
    Note n = Engine::sample();
    n.speakers.push_back(Speaker{"s4", 4, "", false, "", false});
    n.left_out = {line(9000, "s4")};
    n.summary = "S";
    int64_t id = f.insert(n);
    std::string before = f.row(id);

    auto left = reassign_line(f.e(), id, 1, std::string("s4"), std::nullopt, false);
    ASSERT_FALSE(left.ok());
    EXPECT_EQ(left.error().message, "That speaker is left out of this note. Include them again first.");
    EXPECT_EQ(f.row(id), before);
    EXPECT_FALSE(f.has_undo(id));

    for (auto [key, name] : {std::pair<std::optional<std::string>, std::optional<std::string>>{std::nullopt, "  "},
                             {std::string("zz"), std::nullopt}}) {
        auto r = reassign_line(f.e(), id, 1, key, name, false);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, "Couldn't move that line");
    }
    EXPECT_EQ(reassign_line(f.e(), id + 1, 0, std::string("s2"), std::nullopt, false).error().message, "Note not found");

    auto r = reassign_line(f.e(), id, 2, std::nullopt, std::string(" Zoe "), false);
    ASSERT_TRUE(r.ok()) << r.error().message;
    Note row = f.stored(id);
    EXPECT_EQ(row.segments[2].speaker, "s5");
    EXPECT_EQ(row.speakers.back().name, "Zoe");
    EXPECT_TRUE(row.summary_stale);
    EXPECT_TRUE(f.has_undo(id));
}

TEST(ReplaceWords, WholeWordsAnyCaseLiteralReplacement) {
    struct Case {
        const char* text;
        const char* from;
        const char* to;
        const char* want;
        uint64_t count;
    };
    const Case cases[] = {
        {"ACME and acme, not acmes.", "acme", "Acme", "Acme and Acme, not acmes.", 2},
        {"Pay acme now.", " acme ", "$1", "Pay $1 now.", 1},
        {"50% done", "50%", "half", "50% done", 0},
        {"a (b) c", "(b)", "x", "a (b) c", 0},  // no word boundary before "("
        {"x (b c", "(b", "y", "x (b c", 0},
        {"one two", "two", "", "one ", 1},
        {"back\\slash star*", "star*", "s", "back\\slash star*", 0},
        {"Émile ÉMILE émile", "émile", "E", "E E E", 3},
        {"a.b a-b", "a.b", "z", "z a-b", 1},
    };
    for (const auto& c : cases) {
        Note n;
        n.segments = {Segment{0, 1, "s1", c.text, {}}};
        EXPECT_EQ(replace_words(n, c.from, c.to, false), c.count) << c.text;
        EXPECT_EQ(n.segments[0].text, c.want) << c.text;
    }
}

TEST(ReplaceWords, OriginalAndSummaryFlags) {
    Note n;
    n.segments = {Segment{0, 1, "s1", "Acme rocks", {}}, Segment{1, 2, "s1", "none here", {}}};
    n.summary = "Acme summary";
    EXPECT_EQ(replace_words(n, "acme", "Apex", false), 1u);
    EXPECT_EQ(n.segments[0].original, "Acme rocks");
    EXPECT_FALSE(n.segments[1].original.has_value());
    EXPECT_TRUE(n.summary_stale);
    EXPECT_EQ(n.summary, "Acme summary");
    EXPECT_EQ(replace_words(n, "apex", "Acme", false), 1u);
    EXPECT_FALSE(n.segments[0].original.has_value());  // back to its wording

    n.summary_stale = false;
    EXPECT_EQ(replace_words(n, "acme", "Apex", true), 2u);
    EXPECT_EQ(n.summary, "Apex summary");
    EXPECT_TRUE(n.summary_edited);
    EXPECT_FALSE(n.summary_stale);
    EXPECT_EQ(replace_words(n, "  ", "x", true), 0u);
}

TEST(ReplaceWords, ReplyIsNoteThenCountAndABlankSearchStillSaves) {
    Engine f;
    Note n = Engine::sample();
    n.segments[1].text = "Hi acme, ACME.";
    int64_t id = f.insert(n);
    auto r = replace_all(f.e(), id, "acme", "Acme", false);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->second, 2u);
    EXPECT_EQ(replace_all_reply(*r), "{\"note\":" + serialize_note(r->first) + ",\"count\":2}");
    EXPECT_EQ(f.stored(id).segments[1].text, "Hi Acme, Acme.");
    size_t events = f.events();
    auto blank = replace_all(f.e(), id, " ", "x", true);
    ASSERT_TRUE(blank.ok());
    EXPECT_EQ(blank->second, 0u);
    EXPECT_EQ(f.events(), events + 1);
    EXPECT_EQ(replace_all(f.e(), id + 1, "a", "b", false).error().message, "Note not found");
}

TEST(DeleteImage, OnlyPlainNamesInTheImagesFolder) {
    Engine f;
    Note n = Engine::sample();
    n.images = {Image{"a.png", 1, "", "clipboard"}, Image{"b.png", 2, "", "clipboard"}, Image{"a.png", 3, "", "snip"}};
    int64_t id = f.insert(n);
    ASSERT_TRUE(edit_note(f.e(), id, [](Note&) {}).ok());
    stdfs::path folder = f.stored(id).folder;
    stdfs::create_directories(folder / "images");
    for (const char* name : {"a.png", "b.png", "loose.png"}) testkit::write_text(folder / "images" / name, "png");
    testkit::write_text(folder / "x.png", "outside");
    testkit::write_text(f.dir.path() / "victim.png", "victim");
    stdfs::create_symlink(f.dir.path() / "victim.png", folder / "images" / "link.png");

    const std::vector<std::string> bad_names = {"../x.png", (f.dir.path() / "victim.png").string(), "images/a.png", ".",
                                                "", "..", "a\\b.png", std::string("a.png\0x", 7)};
    for (const auto& bad : bad_names) {
        delete_image(f.e(), id, bad);
    }
    EXPECT_TRUE(stdfs::exists(folder / "x.png"));
    EXPECT_TRUE(stdfs::exists(folder / "images" / "a.png"));
    EXPECT_TRUE(stdfs::exists(f.dir.path() / "victim.png"));

    delete_image(f.e(), id, "loose.png");
    EXPECT_FALSE(stdfs::exists(folder / "images" / "loose.png"));
    EXPECT_EQ(f.stored(id).images.size(), 3u);
    delete_image(f.e(), id, "link.png");
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(folder / "images" / "link.png")));
    EXPECT_TRUE(stdfs::exists(f.dir.path() / "victim.png"));

    delete_image(f.e(), id, "a.png");
    EXPECT_FALSE(stdfs::exists(folder / "images" / "a.png"));
    auto images = f.stored(id).images;
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].file, "b.png");
    EXPECT_FALSE(f.has_undo(id));
}

TEST(DeleteImage, AnEditThatIsNotSavedKeepsTheFile) {
    Engine f;
    Note n = Engine::sample();
    n.images = {Image{"a.png", 1, "", "clipboard"}};
    int64_t id = f.insert(n);
    ASSERT_TRUE(edit_note(f.e(), id, [](Note&) {}).ok());
    const stdfs::path folder = f.stored(id).folder;
    stdfs::create_directories(folder / "images");
    testkit::write_text(folder / "images" / "a.png", "png");
    // Another writer changes the row before each try, until the edit gives up.
    int bumps = 0;
    f.e().services.before_save = [&](int64_t at) {
        Note row = f.stored(at);
        row.duration_ms = static_cast<uint64_t>(++bumps);
        f.save(row);
    };
    delete_image(f.e(), id, "a.png");
    EXPECT_EQ(bumps, 3);
    // The note still lists the image, and its file is still there to show.
    ASSERT_EQ(f.stored(id).images.size(), 1u);
    EXPECT_TRUE(stdfs::exists(folder / "images" / "a.png"));
}

TEST(RenameNote, BlanksChangeNothingATitleRenamesTheFolder) {
    Engine f;
    int64_t id = f.insert(Engine::sample());
    ASSERT_TRUE(edit_note(f.e(), id, [](Note&) {}).ok());
    std::string before = f.row(id);
    size_t events = f.events();
    auto same = rename(f.e(), id, "  \t ");
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(f.row(id), before);
    EXPECT_EQ(f.events(), events);

    auto r = rename(f.e(), id, " Q3 review ");
    ASSERT_TRUE(r.ok());
    Note row = f.stored(id);
    EXPECT_EQ(row.title, "Q3 review");
    EXPECT_EQ(row.title_source, "user");
    EXPECT_EQ(stdfs::path(row.folder).filename(), "2026-12-16 Q3 review");
    EXPECT_TRUE(stdfs::exists(stdfs::path(row.folder) / "summary.md"));
    EXPECT_FALSE(f.has_undo(id));
    EXPECT_EQ(rename(f.e(), id + 1, "x").error().message, "Note not found");
}

TEST(RenameNote, AnotherWritersSaveDuringTheRenameLeavesOneFolder) {
    Engine f;
    int64_t id = f.insert(Engine::sample());
    ASSERT_TRUE(edit_note(f.e(), id, [](Note&) {}).ok());
    const stdfs::path old_folder = f.stored(id).folder;
    testkit::write_text(old_folder / "mine.txt", "user file");
    // The worker saves the note (with the folder path it loaded) after the folder was renamed.
    bool once = false;
    f.e().services.before_save = [&](int64_t) {
        if (once) return;
        once = true;
        Note other = f.stored(id);
        other.summary = "Written by the worker.";
        f.save(other);
    };
    auto r = rename(f.e(), id, "Q3 review");
    ASSERT_TRUE(r.ok());
    Note row = f.stored(id);
    EXPECT_EQ(row.summary, "Written by the worker.");
    EXPECT_EQ(stdfs::path(row.folder).filename(), "2026-12-16 Q3 review");
    std::vector<std::string> folders;
    for (const auto& e : stdfs::directory_iterator(f.dir.path() / "Notes")) folders.push_back(e.path().filename());
    EXPECT_EQ(folders, std::vector<std::string>{"2026-12-16 Q3 review"});
    EXPECT_EQ(testkit::read_text(stdfs::path(row.folder) / "mine.txt"), "user file");
}

TEST(DeleteNote, RemovesAudioFilesSpoolAndRowButNotTheUsersFiles) {
    Engine f;
    Note n = Engine::sample();
    n.images = {Image{"a.png", 1, "", "clipboard"}};
    n.audio_path = (f.dir.path() / "qvr-note.ogg").string();
    int64_t id = f.insert(n);
    ASSERT_TRUE(edit_note(f.e(), id, [](Note&) {}).ok());
    stdfs::path folder = f.stored(id).folder;
    stdfs::create_directories(folder / "images");
    testkit::write_text(folder / "images" / "a.png", "png");
    testkit::write_text(folder / "mine.txt", "user");
    testkit::write_text(*n.audio_path, "ogg");
    stdfs::create_directories(f.e().services.spool_root / std::to_string(id));
    testkit::write_text(f.e().services.spool_root / std::to_string(id) / "mic.pcm", "pcm");

    ASSERT_TRUE(delete_note(f.e(), id).ok());
    EXPECT_FALSE(stdfs::exists(*n.audio_path));
    EXPECT_FALSE(stdfs::exists(folder / "summary.md"));
    EXPECT_FALSE(stdfs::exists(folder / "images"));
    EXPECT_TRUE(stdfs::exists(folder / "mine.txt"));
    EXPECT_FALSE(stdfs::exists(f.e().services.spool_root / std::to_string(id)));
    EXPECT_FALSE(get_note(*f.core, id).has_value());
    EXPECT_EQ(f.ui.events.back(), "note-deleted " + std::to_string(id));
    EXPECT_EQ(delete_note(f.e(), id).error().message, "Note not found");

    int64_t other = f.insert(Engine::sample());
    ASSERT_TRUE(edit_note(f.e(), other, [](Note&) {}).ok());
    stdfs::path gone = f.stored(other).folder;
    ASSERT_TRUE(delete_note(f.e(), other).ok());
    EXPECT_FALSE(stdfs::exists(gone));  // nothing of the user's: the folder goes too
}

TEST(DeleteNote, TheRecordedNoteIsDiscarded) {
    Engine f;
    int64_t id = f.insert(Engine::sample());
    int discarded = 0;
    f.e().services.recording_note_id = [&] { return std::optional<int64_t>(id); };
    f.e().services.discard_recording = [&] { ++discarded; };
    ASSERT_TRUE(delete_note(f.e(), id).ok());
    EXPECT_EQ(discarded, 1);
    EXPECT_TRUE(get_note(*f.core, id).has_value());  // the discard removes it, not this
}

TEST(DeleteNote, AFailingRowDeleteRemovesNothing) {
    Engine f;
    Note n = Engine::sample();
    n.tags = {"alpha"};
    n.images = {Image{"a.png", 1, "", "clipboard"}};
    n.audio_path = (f.dir.path() / "qvr-note.ogg").string();
    int64_t id = f.insert(n);
    ASSERT_TRUE(edit_note(f.e(), id, [](Note&) {}).ok());
    const stdfs::path folder = f.stored(id).folder;
    stdfs::create_directories(folder / "images");
    testkit::write_text(folder / "images" / "a.png", "png");
    testkit::write_text(*n.audio_path, "ogg");
    const stdfs::path spool = f.e().services.spool_root / std::to_string(id);
    stdfs::create_directories(spool);
    {
        auto g = f.core->db_lock.lock();
        ASSERT_TRUE((***g).exec("CREATE TEMP TRIGGER refuse BEFORE DELETE ON notes "
                                "BEGIN SELECT RAISE(ABORT, 'disk said no'); END").ok());
    }
    const size_t events = f.events();

    auto r = delete_note(f.e(), id);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "disk said no");
    for (const stdfs::path& p : {stdfs::path(*n.audio_path), folder / "summary.md", folder / "transcript.md",
                                 folder / ".quevravoice", folder / "images" / "a.png", spool})
        EXPECT_TRUE(stdfs::exists(p)) << p;
    EXPECT_EQ(f.stored(id).tags, std::vector<std::string>{"alpha"});
    EXPECT_EQ(f.events(), events);  // no "note-deleted"

    // Without the trigger the row and the tag nobody else uses go together.
    Note other = Engine::sample();
    other.tags = {"beta"};
    int64_t kept = f.insert(other);
    {
        auto g = f.core->db_lock.lock();
        ASSERT_TRUE((***g).exec("DROP TRIGGER refuse").ok());
    }
    ASSERT_TRUE(delete_note(f.e(), id).ok());
    EXPECT_FALSE(stdfs::exists(*n.audio_path));
    EXPECT_FALSE(stdfs::exists(spool));
    EXPECT_EQ(f.stored(kept).tags, std::vector<std::string>{"beta"});
    auto g = f.core->db_lock.lock();
    auto names = (***g).scalar("SELECT group_concat(name, ',') FROM tags");
    ASSERT_TRUE(names.ok());
    ASSERT_TRUE(names->has_value() && std::holds_alternative<std::string>(**names));
    EXPECT_EQ(std::get<std::string>(**names), "beta");
}
