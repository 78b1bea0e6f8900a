// settings.json on disk: saving with the last-good copy, and the start-up load with recovery.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/installed.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "notices/notices.hpp"
#include "settings/settings.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::settings {
namespace {

namespace stdfs = std::filesystem;
using testkit::read_text;
using testkit::TempDir;
using testkit::write_text;

const char* const kRestored = "Settings were damaged; restored the last good copy";
const char* const kReset = "Settings were damaged and reset; the old file is kept beside them";

std::vector<std::string> take_notices() {
    std::vector<std::string> out;
    FakeClock clock;
    lib::show_startup_notices([&](const std::string& t) { out.push_back(t); }, clock);
    return out;
}

Settings named(const std::string& name) {
    Settings s = Settings::defaults();
    s.profile.name = name;
    return s;
}

class SettingsFile : public ::testing::Test {
protected:
    Installed<lib::NoticeList> notices;
    TempDir tmp;
    stdfs::path dir() const { return tmp.path() / "data"; }
    stdfs::path file(const std::string& name) const { return dir() / name; }
    // The fake clock's start, as the seconds in a moved-aside file's name.
    FakeClock clock;
    std::string bad_name() {
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(clock.system_now().time_since_epoch()).count();
        return "settings.json.bad-" + std::to_string(secs);
    }
};

TEST_F(SettingsFile, FirstSaveCreatesTheFolderAndNoBackup) {
    stdfs::path deep = tmp.path() / "a" / "b";
    ASSERT_TRUE(save(deep, Settings::defaults()).ok());
    std::string text = read_text(deep / "settings.json");
    EXPECT_EQ(text, Settings::defaults().to_json(2));
    EXPECT_EQ(text.rfind("{\n  \"schema\": 8,\n  \"profile\": {\n    \"name\"", 0), 0u);
    EXPECT_EQ(text.back(), '}');
    EXPECT_FALSE(stdfs::exists(deep / "settings.json.bak"));
    EXPECT_FALSE(stdfs::exists(deep / "settings.json.tmp"));
}

TEST_F(SettingsFile, BackupHoldsThePreviousGoodFile) {
    ASSERT_TRUE(save(dir(), named("first")).ok());
    ASSERT_TRUE(save(dir(), named("second")).ok());
    EXPECT_EQ(read_text(file("settings.json.bak")), named("first").to_json(2));
    EXPECT_EQ(read_text(file("settings.json")), named("second").to_json(2));
}

TEST_F(SettingsFile, SaveOverAnInvalidFileKeepsTheBackup) {
    stdfs::create_directories(dir());
    write_text(file("settings.json"), "{\"schema\": 8,");
    write_text(file("settings.json.bak"), "old good copy");
    ASSERT_TRUE(save(dir(), named("new")).ok());
    EXPECT_EQ(read_text(file("settings.json.bak")), "old good copy");
    EXPECT_EQ(read_text(file("settings.json")), named("new").to_json(2));
}

TEST_F(SettingsFile, SaveFailuresCarryTheSystemMessage) {
    ASSERT_TRUE(save(dir(), named("kept")).ok());
    stdfs::create_directory(file("settings.json.tmp"));
    Status s = save(dir(), named("lost"));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "Is a directory (os error 21)");
    EXPECT_EQ(read_text(file("settings.json")), named("kept").to_json(2));

    write_text(tmp.path() / "plain", "x");
    Status nested = save(tmp.path() / "plain" / "data", named("x"));
    ASSERT_FALSE(nested.ok());
    EXPECT_EQ(nested.error().message, "Not a directory (os error 20)");
}

TEST_F(SettingsFile, EmptyFolderIsAFirstStart) {
    log::Capture logs;
    Settings s = load(dir(), clock);
    Settings want = Settings::defaults();
    want.privacy.first_ping_pending = true;
    EXPECT_EQ(s, want);
    EXPECT_FALSE(stdfs::exists(dir()));
    EXPECT_TRUE(logs.lines().empty());
    EXPECT_TRUE(take_notices().empty());
}

TEST_F(SettingsFile, IntactFileLoadsWithSchemaEight) {
    stdfs::create_directories(dir());
    const std::string text = R"({"schema": 9, "profile": {"name": "Ann", "pronouns": "she"}, "later": {"x": 1}})";
    write_text(file("settings.json"), text);
    Settings s = load(dir(), clock);
    EXPECT_EQ(s.schema, 8u);
    EXPECT_EQ(s.profile.name, "Ann");
    EXPECT_FALSE(s.privacy.first_ping_pending);
    EXPECT_EQ(read_text(file("settings.json")), text);  // loading writes nothing
    ASSERT_TRUE(save(dir(), s).ok());
    std::string saved = read_text(file("settings.json"));
    EXPECT_EQ(saved.find("later"), std::string::npos);
    EXPECT_EQ(saved.find("pronouns"), std::string::npos);
    EXPECT_EQ(saved.rfind("{\n  \"schema\": 8,", 0), 0u);
}

TEST_F(SettingsFile, EmptyFileIsDamagedAndTheBackupIsRestored) {
    stdfs::create_directories(dir());
    write_text(file("settings.json"), "");
    write_text(file("settings.json.bak"), R"({"schema": 8, "profile": {"name": "Backup"}, "privacy": {"first_ping_pending": true}})");
    log::Capture logs;
    Settings s = load(dir(), clock);
    EXPECT_EQ(s.profile.name, "Backup");
    EXPECT_TRUE(s.privacy.first_ping_pending);  // as the copy holds it
    EXPECT_EQ(read_text(file(bad_name())), "");
    EXPECT_EQ(read_text(file("settings.json")), s.to_json(2));
    EXPECT_EQ(take_notices(), std::vector<std::string>{kRestored});
    EXPECT_TRUE(logs.contains("settings restored from the last good copy"));
    bool warned = false;
    for (const auto& l : logs.lines())
        if (l.level == log::Level::Warn && l.target == "mondrel_lib::settings" &&
            l.message.rfind("settings.json unreadable (", 0) == 0 && l.message.ends_with("); recovering"))
            warned = true;
    EXPECT_TRUE(warned);
}

TEST_F(SettingsFile, WrongTypeWithoutBackupResetsAndLeavesNoFile) {
    stdfs::create_directories(dir());
    const std::string damaged = R"({"schema": 8, "dictation": {"trailing_space": "yes"}})";
    write_text(file("settings.json"), damaged);
    log::Capture logs;
    Settings s = load(dir(), clock);
    EXPECT_EQ(s, Settings::defaults());
    EXPECT_TRUE(logs.contains("settings.json unreadable (invalid type: string \"yes\", expected a boolean); recovering"));
    EXPECT_EQ(take_notices(), std::vector<std::string>{kReset});
    EXPECT_EQ(read_text(file(bad_name())), damaged);
    EXPECT_FALSE(stdfs::exists(file("settings.json")));
    // The next start, with no save in between, is a first start.
    EXPECT_TRUE(load(dir(), clock).privacy.first_ping_pending);
}

TEST_F(SettingsFile, DamagedBackupAlsoResets) {
    stdfs::create_directories(dir());
    write_text(file("settings.json"), "{");
    write_text(file("settings.json.bak"), R"({"audio": {"sounds": 1}})");
    EXPECT_EQ(load(dir(), clock), Settings::defaults());
    EXPECT_EQ(take_notices(), std::vector<std::string>{kReset});
}

TEST_F(SettingsFile, ClockBefore1970NamesTheCopyZero) {
    stdfs::create_directories(dir());
    write_text(file("settings.json"), "[]");
    FakeClock early(Clock::SystemPoint(std::chrono::seconds(-86400)));
    (void)load(dir(), early);
    EXPECT_EQ(read_text(file("settings.json.bad-0")), "[]");
}

TEST_F(SettingsFile, SecondRecoveryInOneSecondReplacesTheFirstCopy) {
    stdfs::create_directories(dir());
    write_text(file("settings.json"), "first");
    (void)load(dir(), clock);
    write_text(file("settings.json"), "second");
    (void)load(dir(), clock);
    EXPECT_EQ(read_text(file(bad_name())), "second");
}

// A settings.json that exists but can't be read is never taken for a first start: it is set
// aside whole and the last good copy is used.
TEST_F(SettingsFile, UnreadableFileIsKeptAndTheBackupRestored) {
    stdfs::create_directories(file("settings.json"));
    write_text(file("settings.json") / "inside", "user data");
    write_text(file("settings.json.bak"), R"({"profile": {"name": "Kept"}})");
    log::Capture logs;
    Settings s = load(dir(), clock);
    EXPECT_EQ(s.profile.name, "Kept");
    EXPECT_FALSE(s.privacy.first_ping_pending);
    EXPECT_TRUE(logs.contains("settings.json unreadable (Is a directory (os error 21)); recovering"));
    EXPECT_EQ(read_text(file(bad_name()) / "inside"), "user data");
    EXPECT_EQ(read_text(file("settings.json")), s.to_json(2));
    EXPECT_EQ(take_notices(), std::vector<std::string>{kRestored});
}

TEST_F(SettingsFile, UnreadableFileThatCannotBeMovedIsNeverSavedOver) {
    stdfs::create_directories(file("settings.json"));
    write_text(file("settings.json") / "inside", "user data");
    stdfs::create_directories(file(bad_name()));
    write_text(file(bad_name()) / "older", "x");  // a non-empty folder: the move fails
    write_text(file("settings.json.bak"), R"({"profile": {"name": "Kept"}})");
    Settings s = load(dir(), clock);
    EXPECT_EQ(s.profile.name, "Kept");
    EXPECT_EQ(read_text(file("settings.json") / "inside"), "user data");

    Status st = save(dir(), s);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message,
              "settings.json could not be read and was left as it is; settings are not saved until the program restarts");
    EXPECT_TRUE(stdfs::is_directory(file("settings.json")));
    EXPECT_FALSE(stdfs::exists(file("settings.json.tmp")));
    EXPECT_EQ(read_text(file("settings.json.bak")), R"({"profile": {"name": "Kept"}})");
}

}  // namespace
}  // namespace mondrel::settings
