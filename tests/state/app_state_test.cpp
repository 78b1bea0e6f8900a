// The application state: snapshots, write-and-save, engine slots, dictation events and counts.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "core/sqlite.hpp"
#include "hotkey/hotkey.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "state/counts.hpp"
#include "testkit/testkit.hpp"

// The engines, as far as these tests need them.
namespace mondrel::dictation {
class DictationEngine {};
}  // namespace mondrel::dictation
namespace mondrel::notes {
class NotesEngine {};
}  // namespace mondrel::notes

namespace mondrel::state {
namespace {

namespace stdfs = std::filesystem;
using settings::Settings;
using testkit::read_text;
using testkit::TempDir;
using testkit::write_text;

Settings read_back(const stdfs::path& dir) {
    auto r = settings::parse(read_text(dir / "settings.json"));
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : Settings{};
}

TEST(AppState, CreateLoadsTheSettingsFile) {
    TempDir tmp;
    write_text(tmp / "settings.json", R"({"schema": 8, "profile": {"name": "Ann"}})");
    auto app = AppState::create(tmp.path());
    EXPECT_EQ(app->data_dir(), tmp.path());
    EXPECT_EQ(app->settings().profile.name, "Ann");
    EXPECT_EQ(app->settings_handle()->snapshot().profile.name, "Ann");
}

TEST(AppState, ConcurrentWriteAndSavesAllReachTheFile) {
    TempDir tmp;
    auto app = AppState::create(tmp.path());
    constexpr int kEach = 100;
    std::thread a([&] {
        for (int i = 0; i < kEach; ++i)
            app->update_settings([&](Settings& s) { s.profile.aliases.push_back("a" + std::to_string(i)); });
    });
    std::thread b([&] {
        for (int i = 0; i < kEach; ++i)
            app->update_settings([&](Settings& s) { s.llm.custom.push_back({"llm-custom-" + std::to_string(i), "", "", "", ""}); });
    });
    a.join();
    b.join();
    Settings on_disk = read_back(tmp.path());
    ASSERT_EQ(on_disk.profile.aliases.size(), size_t(kEach));
    ASSERT_EQ(on_disk.llm.custom.size(), size_t(kEach));
    for (int i = 0; i < kEach; ++i) {
        EXPECT_EQ(on_disk.profile.aliases[size_t(i)], std::string("a").append(std::to_string(i)));
        EXPECT_EQ(on_disk.llm.custom[size_t(i)].id, "llm-custom-" + std::to_string(i));
    }
    EXPECT_EQ(on_disk, app->settings());
}

TEST(AppState, FailedSaveLogsOnceAndKeepsTheChange) {
    TempDir tmp;
    auto app = AppState::create(tmp.path());
    // The first start wrote settings.json; take it away so a failed save shows as no file.
    stdfs::remove(tmp / "settings.json");
    stdfs::create_directory(tmp / "settings.json.tmp");
    log::Capture logs;
    Settings returned = app->update_settings([](Settings& s) { s.dictation.hotkey = "F9"; });
    EXPECT_EQ(returned.dictation.hotkey, "F9");
    EXPECT_EQ(app->settings().dictation.hotkey, "F9");
    EXPECT_FALSE(stdfs::exists(tmp / "settings.json"));
    int lines = 0;
    for (const auto& l : logs.lines()) {
        if (l.message.find("saving settings failed") == std::string::npos) continue;
        ++lines;
        EXPECT_EQ(l.level, log::Level::Error);
        EXPECT_EQ(l.target, "mondrel_lib::state");
        EXPECT_EQ(l.message, "saving settings failed: Is a directory (os error 21)");
    }
    EXPECT_EQ(lines, 1);

    // The next good save writes the kept change too.
    stdfs::remove(tmp / "settings.json.tmp");
    app->update_settings([](Settings& s) { s.audio.sounds = false; });
    Settings on_disk = read_back(tmp.path());
    EXPECT_EQ(on_disk.dictation.hotkey, "F9");
    EXPECT_FALSE(on_disk.audio.sounds);
}

// A saver that records what it was given and holds its first save until the test lets it go.
struct HeldSaver {
    std::mutex m;
    std::condition_variable cv;
    bool held = true;
    bool fail = false;
    std::vector<std::string> names;  // profile.name of each save, in order
    std::vector<std::thread::id> threads;

    SharedSettings::Saver saver() {
        return [this](const stdfs::path&, const Settings& s) -> Status {
            std::unique_lock lk(m);
            names.push_back(s.profile.name);
            threads.push_back(std::this_thread::get_id());
            cv.notify_all();
            cv.wait(lk, [&] { return !held; });
            if (fail) return Error("No space left on device (os error 28)");
            return {};
        };
    }
    void wait_for_saves(size_t n) {
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return names.size() >= n; });
    }
    void release() {
        std::lock_guard lk(m);
        held = false;
        cv.notify_all();
    }
};

TEST(AppState, SavesFollowTheChangesInOrderOffTheCallersThread) {
    HeldSaver saves;
    AppState app("/nonexistent", Settings::defaults(), saves.saver());
    auto named = [](const std::string& n) { return [n](Settings& s) { s.profile.name = n; }; };
    // The first save is held; the changes after it return at once and wait as one record.
    without_waiting_for_saves([&] {
        EXPECT_EQ(app.update_settings(named("Orla")).profile.name, "Orla");
        saves.wait_for_saves(1);
        app.update_settings(named("Pim"));
        app.update_settings(named("Quill"));
    });
    EXPECT_EQ(app.settings().profile.name, "Quill");
    saves.release();
    EXPECT_TRUE(app.settings_handle()->flush().ok());
    {
        std::lock_guard lk(saves.m);
        EXPECT_EQ(saves.names, (std::vector<std::string>{"Orla", "Quill"}));
        for (auto id : saves.threads) EXPECT_NE(id, std::this_thread::get_id());
    }

    // A waited change returns once it is saved; after the stop, it is saved on the calling thread.
    app.update_settings(named("Rue"));
    app.settings_handle()->stop();
    app.update_settings(named("Sol"));
    std::lock_guard lk(saves.m);
    EXPECT_EQ(saves.names, (std::vector<std::string>{"Orla", "Quill", "Rue", "Sol"}));
    EXPECT_EQ(saves.threads.back(), std::this_thread::get_id());
}

TEST(AppState, AWatchAnsweredLaterHearsTheLastSaveOnceItIsDone) {
    HeldSaver saves;
    saves.fail = true;
    AppState app("/nonexistent", Settings::defaults(), saves.saver());
    std::promise<std::optional<std::string>> heard;
    {
        SaveWatch watch(nullptr, SaveWatch::Saves::AnsweredLater);
        app.update_settings([](Settings& s) { s.profile.name = "Tova"; });  // doesn't wait
        saves.wait_for_saves(1);
        app.update_settings([](Settings& s) { s.profile.name = "Umar"; });
        watch.then([&](std::optional<std::string> failure) { heard.set_value(std::move(failure)); });
    }
    auto outcome = heard.get_future();
    EXPECT_EQ(outcome.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);  // still saving
    saves.release();
    EXPECT_EQ(outcome.get(), std::optional<std::string>("No space left on device (os error 28)"));

    // Without saves, the watch answers at once on this thread.
    SaveWatch none(nullptr, SaveWatch::Saves::AnsweredLater);
    bool at_once = false;
    none.then([&](std::optional<std::string> failure) { at_once = !failure; });
    EXPECT_TRUE(at_once);
}

TEST(AppState, EnginesAreStillStartingUntilTheirSlotsAreFilled) {
    TempDir tmp;
    auto app = AppState::create(tmp.path());
    auto d = app->dictation_engine();
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().message, "Still starting; try again in a moment");
    auto n = app->notes_engine();
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error().message, "Still starting; try again in a moment");

    auto first = std::make_shared<dictation::DictationEngine>();
    EXPECT_TRUE(app->set_dictation_engine(first));
    EXPECT_FALSE(app->set_dictation_engine(std::make_shared<dictation::DictationEngine>()));
    ASSERT_TRUE(app->dictation_engine().ok());
    EXPECT_EQ(*app->dictation_engine(), first);
    EXPECT_TRUE(app->set_notes_engine(std::make_shared<notes::NotesEngine>()));
    EXPECT_TRUE(app->notes_engine().ok());
}

TEST(AppState, DictationEventsReachTheThreadOnceTheCoreStarted) {
    TempDir tmp;
    auto app = AppState::create(tmp.path());
    app->send_dictation_event(hotkey::KeyEvent{1, {}});  // dropped: no core yet
    auto ch = make_channel<hotkey::KeyEvent>();
    EXPECT_TRUE(app->set_dictation_events(ch));
    EXPECT_FALSE(app->set_dictation_events(make_channel<hotkey::KeyEvent>()));
    app->send_dictation_event(hotkey::KeyEvent{7, {}});
    auto got = ch->try_recv();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->kind, 7u);
    EXPECT_FALSE(ch->try_recv().has_value());
    ch->close();
    app->send_dictation_event(hotkey::KeyEvent{8, {}});  // the thread has gone: ignored
}

TEST(AppState, RegistrationKeepsTheFirstState) {
    TempDir tmp;
    EXPECT_FALSE(managed());
    auto first = AppState::create(tmp.path());
    EXPECT_TRUE(manage(first));
    EXPECT_FALSE(manage(AppState::create(tmp.path())));
    EXPECT_EQ(&get(), first.get());
}

TEST(AppStateDeathTest, GetBeforeRegistrationEndsTheProgram) {
    EXPECT_DEATH(get(), "state\\(\\) called before manage\\(\\) for mondrel_lib::state::AppState");
}

TEST(AppStateDeathTest, PoisonedSettingsLockEndsTheNextUser) {
    TempDir tmp;
    auto app = AppState::create(tmp.path());
    EXPECT_THROW(app->update_settings([](Settings&) { throw std::runtime_error("failed inside"); }), std::runtime_error);
    EXPECT_TRUE(app->settings_handle()->lock().poisoned());
    EXPECT_DEATH(app->settings(), "settings lock");
    EXPECT_DEATH(app->update_settings([](Settings&) {}), "settings lock");
}

TEST(AppStateDeathTest, PoisonedNamedMutexesEndTheNextUser) {
    TempDir tmp;
    auto app = AppState::create(tmp.path());
    app->update().poison();
    EXPECT_DEATH(app->update().lock_or_die(), "update lock");
    app->hotkeys().poison();
    EXPECT_DEATH(app->hotkeys().lock_or_die(), "registration");
}

void make_db(const stdfs::path& p, const std::string& schema_sql) {
    auto db = sql::Db::open(p);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE((*db)->exec(schema_sql).ok());
}

TEST(Counts, RowCount) {
    TempDir tmp;
    make_db(tmp / "history.db",
            "CREATE TABLE dictations(id INTEGER PRIMARY KEY); INSERT INTO dictations DEFAULT VALUES;"
            "INSERT INTO dictations DEFAULT VALUES; INSERT INTO dictations DEFAULT VALUES;"
            "CREATE TABLE users(id); INSERT INTO users VALUES (1);");
    make_db(tmp / "notes.db", "CREATE TABLE notes(id INTEGER PRIMARY KEY); INSERT INTO notes DEFAULT VALUES;");
    make_db(tmp / "empty.db", "CREATE TABLE other(x);");
    write_text(tmp / "junk.db", "this is not a database file, just some bytes long enough to read");
    struct Case {
        std::string file;
        std::string table;
        int64_t count;
    };
    const Case cases[] = {
        {"history.db", "dictations", 3},
        {"notes.db", "notes", 1},
        {"history.db", "notes", 0},
        {"history.db", "users", 0},
        {"history.db", "dictations; DROP TABLE users", 0},
        {"empty.db", "dictations", 0},
        {"missing.db", "dictations", 0},
        {"junk.db", "notes", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(counts::row_count(tmp / c.file, c.table), c.count) << c.file << " " << c.table;
    EXPECT_FALSE(stdfs::exists(tmp / "missing.db"));
    EXPECT_EQ(counts::row_count(tmp / "history.db", "users"), 0);
}

}  // namespace
}  // namespace mondrel::state
