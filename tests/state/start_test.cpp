// Building the application state at start-up: the install id and the milestone seeding.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/sqlite.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "state/counts.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::state {
namespace {

namespace stdfs = std::filesystem;
using json::Json;
using settings::Settings;
using testkit::read_text;
using testkit::TempDir;
using testkit::write_text;

void make_db(const stdfs::path& p, const std::string& schema_sql) {
    auto db = sql::Db::open(p);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE((*db)->exec(schema_sql).ok());
}

Json file_json(const stdfs::path& dir) { return json::parse(read_text(dir / "settings.json")).value(); }

settings::Webhook hook(std::string id, std::string name) {
    settings::Webhook w;
    w.id = std::move(id);
    w.name = std::move(name);
    return w;
}

bool is_v4(const std::string& id) {
    if (!counts::is_valid_install_id(id)) return false;
    return id[14] == '4' && std::string("89ab").find(id[19]) != std::string::npos;
}

TEST(InstallId, NewIdsAreVersion4AndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string id = counts::new_install_id();
        ASSERT_EQ(id.size(), 36u);
        EXPECT_TRUE(is_v4(id)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(InstallId, Check) {
    struct Case {
        std::string id;
        bool valid;
    };
    const Case cases[] = {
        {"0d9f2c1a-3b4e-4f5a-8b6c-7d8e9f0a1b2c", true},
        {"00000000-0000-0000-0000-000000000000", true},  // the form only, not the version
        {"", false},
        {"0D9F2C1A-3B4E-4F5A-8B6C-7D8E9F0A1B2C", false},
        {"{0d9f2c1a-3b4e-4f5a-8b6c-7d8e9f0a1b2c}", false},
        {" 0d9f2c1a-3b4e-4f5a-8b6c-7d8e9f0a1b2c", false},
        {"0d9f2c1a-3b4e-4f5a-8b6c-7d8e9f0a1b2c ", false},
        {"0d9f2c1a3b4e4f5a8b6c7d8e9f0a1b2c", false},
        {"0d9f2c1a-3b4e-4f5a-8b6c-7d8e9f0a1b2", false},
        {"0d9f2c1a-3b4e-4f5a-8b6c7-d8e9f0a1b2c", false},
        {"0d9f2c1a-3b4e-4f5a-8b6c-7d8e9f0a1b2c-", false},
        {"0d9f2c1a--3b4e-4f5a-8b6c-7d8e9f0a1b2c", false},
        {"0d9f2c1g-3b4e-4f5a-8b6c-7d8e9f0a1b2c", false},
    };
    for (const auto& c : cases) EXPECT_EQ(counts::is_valid_install_id(c.id), c.valid) << c.id;
}

TEST(StartUp, FirstStartSavesANewIdAndSeedsNothing) {
    TempDir tmp;
    log::Capture logs;
    auto app = AppState::create(tmp.path());
    Settings s = app->settings();
    EXPECT_TRUE(is_v4(s.privacy.install_id)) << s.privacy.install_id;
    EXPECT_TRUE(s.privacy.milestones_seeded);
    EXPECT_TRUE(s.privacy.first_ping_pending);
    EXPECT_TRUE(s.privacy.milestones_sent.empty());

    Json f = file_json(tmp.path());
    EXPECT_EQ(f["privacy"]["install_id"], s.privacy.install_id);
    EXPECT_EQ(f["privacy"]["milestones_seeded"], true);
    EXPECT_EQ(f["privacy"]["first_ping_pending"], true);
    EXPECT_EQ(f.size(), 19u);

    bool logged = false;
    for (const auto& l : logs.lines())
        if (l.target == "mondrel_lib::counts" && l.message == "milestones: 0 already passed") logged = true;
    EXPECT_TRUE(logged);
}

// The whole first settings.json: the hand-written default file with the start-up's privacy keys.
TEST(StartUp, FirstSettingsFileIsTheDefaultFileWithANewId) {
    TempDir tmp;
    auto app = AppState::create(tmp.path());
    std::string want = read_text(MONDREL_SETTINGS_GOLDEN);
    auto put = [&](const std::string& from, const std::string& to) {
        auto at = want.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        want.replace(at, from.size(), to);
    };
    put("\"install_id\": \"\"", "\"install_id\": \"" + app->settings().privacy.install_id + "\"");
    put("\"first_ping_pending\": false", "\"first_ping_pending\": true");
    put("\"milestones_seeded\": false", "\"milestones_seeded\": true");
    EXPECT_EQ(read_text(tmp / "settings.json"), want);
}

TEST(StartUp, SeedingMarksWhatAnExistingInstallHasPassed) {
    TempDir tmp;
    make_db(tmp / "history.db", "CREATE TABLE dictations(id INTEGER PRIMARY KEY); INSERT INTO dictations DEFAULT VALUES;");
    make_db(tmp / "notes.db", "CREATE TABLE notes(id INTEGER PRIMARY KEY);");
    write_text(tmp / "settings.json",
               R"({"schema": 8, "onboarding": {"completed": true},
                   "privacy": {"install_id": "0d9f2c1a-3b4e-4f5a-8b6c-7d8e9f0a1b2c", "milestones_sent": ["first_dictation"]}})");
    log::Capture logs;
    auto app = AppState::create(tmp.path());
    Settings s = app->settings();
    EXPECT_EQ(s.privacy.install_id, "0d9f2c1a-3b4e-4f5a-8b6c-7d8e9f0a1b2c");
    EXPECT_EQ(s.privacy.milestones_sent, (std::vector<std::string>{"first_dictation", "setup_done"}));
    EXPECT_TRUE(s.privacy.milestones_seeded);
    EXPECT_FALSE(s.privacy.first_ping_pending);
    EXPECT_EQ(file_json(tmp.path())["privacy"]["milestones_sent"], Json::array({"first_dictation", "setup_done"}));
    EXPECT_TRUE(logs.contains("milestones: 2 already passed"));
}

TEST(StartUp, OnboardingAndADictationSeedTwoMilestones) {
    TempDir tmp;
    make_db(tmp / "history.db", "CREATE TABLE dictations(id INTEGER PRIMARY KEY); INSERT INTO dictations DEFAULT VALUES;");
    write_text(tmp / "settings.json", R"({"schema": 8, "onboarding": {"completed": true}})");
    auto app = AppState::create(tmp.path());
    EXPECT_EQ(app->settings().privacy.milestones_sent, (std::vector<std::string>{"setup_done", "first_dictation"}));
    EXPECT_TRUE(is_v4(app->settings().privacy.install_id));
}

TEST(StartUp, AValidSeededFileIsNotRewritten) {
    TempDir tmp;
    make_db(tmp / "notes.db", "CREATE TABLE notes(id INTEGER PRIMARY KEY); INSERT INTO notes DEFAULT VALUES;");
    const std::string text =
        R"({"schema": 8, "privacy": {"install_id": "0d9f2c1a-3b4e-4f5a-8b6c-7d8e9f0a1b2c", "milestones_seeded": true}})";
    write_text(tmp / "settings.json", text);
    auto app = AppState::create(tmp.path());
    EXPECT_EQ(read_text(tmp / "settings.json"), text);
    EXPECT_FALSE(stdfs::exists(tmp / "settings.json.bak"));
    EXPECT_TRUE(app->settings().privacy.milestones_sent.empty());  // seeding ran before, not again
}

TEST(StartUp, MalformedIdsAreReplaced) {
    for (const char* bad : {"0D9F2C1A-3B4E-4F5A-8B6C-7D8E9F0A1B2C", "{0d9f2c1a-3b4e-4f5a-8b6c-7d8e9f0a1b2c}",
                            " 0d9f2c1a-3b4e-4f5a-8b6c-7d8e9f0a1b2c "}) {
        TempDir tmp;
        Json f = {{"schema", 8}, {"privacy", {{"install_id", bad}, {"milestones_seeded", true}}}};
        write_text(tmp / "settings.json", f.dump());
        auto app = AppState::create(tmp.path());
        std::string id = app->settings().privacy.install_id;
        EXPECT_TRUE(is_v4(id)) << bad;
        EXPECT_EQ(file_json(tmp.path())["privacy"]["install_id"], id);
    }
}

TEST(StartUp, AFailedSaveIsLoggedAndTheRepairsStillApply) {
    TempDir tmp;
    const std::string text = R"({"schema": 8})";
    write_text(tmp / "settings.json", text);
    stdfs::create_directory(tmp / "settings.json.tmp");  // the save can't write its temporary file
    log::Capture logs;
    auto app = AppState::create(tmp.path());
    EXPECT_TRUE(is_v4(app->settings().privacy.install_id));
    EXPECT_TRUE(app->settings().privacy.milestones_seeded);
    EXPECT_EQ(read_text(tmp / "settings.json"), text);
    int lines = 0;
    for (const auto& l : logs.lines())
        if (l.target == "mondrel_lib::state" && l.message == "saving settings failed: Is a directory (os error 21)") ++lines;
    EXPECT_EQ(lines, 1);
}

TEST(StartUp, WebhookUpsertAndVoicesSwitchAreSaved) {
    TempDir tmp;
    auto app = AppState::create(tmp.path());
    app->upsert_webhook(hook("webhook-1", "One"));
    app->upsert_webhook(hook("webhook-2", "Two"));
    app->upsert_webhook(hook("webhook-1", "Uno"));
    app->switch_voices(true, std::chrono::system_clock::now());
    Json f = file_json(tmp.path());
    ASSERT_EQ(f["integrations"]["webhooks"].size(), 2u);
    EXPECT_EQ(f["integrations"]["webhooks"][0]["name"], "Uno");
    EXPECT_EQ(f["integrations"]["webhooks"][1]["name"], "Two");
    EXPECT_EQ(f["voices"]["enabled"], true);
    EXPECT_TRUE(f["voices"]["consent_at"].is_string());
}

}  // namespace
}  // namespace mondrel::state
