#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/fs.hpp"
#include "testkit/rename_seam.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using mondrel::testkit::TempDir;

TEST(Fs, AtomicReplaceWritesAndLeavesNoTemporary) {
    TempDir d;
    auto target = d / "settings.json";
    ASSERT_TRUE(fs::write_atomic(target, "one").ok());
    ASSERT_TRUE(fs::write_atomic(target, "two").ok());
    EXPECT_EQ(testkit::read_text(target), "two");
    EXPECT_FALSE(std::filesystem::exists(d / "settings.json.tmp"));
}

TEST(Fs, KilledWriterLeavesTheOldContentWhole) {
    TempDir d;
    auto target = d / "window.json";
    std::string old(100000, 'a');
    ASSERT_TRUE(fs::write_atomic(target, old).ok());
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        testkit::set_rename_hook([](const char*, const char*) {
            raise(SIGKILL);
            return -1;
        });
        (void)fs::write_atomic(target, std::string(200000, 'b'));
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(testkit::read_text(target), old);
}

TEST(Fs, FailuresCarryTheSystemMessage) {
    TempDir d;
    std::filesystem::create_directory(d / "settings.json.tmp");
    auto r = fs::write_atomic(d / "settings.json", "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Is a directory (os error 21)");
    EXPECT_FALSE(std::filesystem::exists(d / "settings.json"));

    auto missing = fs::read_file(d / "nope");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

TEST(Fs, OnlyTheNofollowReadRefusesALink) {
    TempDir d;
    testkit::write_text(d / "notes.md", "mine");
    std::filesystem::create_symlink(d / "notes.md", d / "link.md");
    // The user's own links keep working for every other reader.
    auto followed = fs::read_file(d / "link.md");
    ASSERT_TRUE(followed.ok());
    EXPECT_EQ(*followed, "mine");

    auto refused = fs::read_file_nofollow(d / "link.md");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, ELOOP);
    auto plain = fs::read_file_nofollow(d / "notes.md");
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(*plain, "mine");
}

TEST(Fs, IsWithinRejectsEscapes) {
    EXPECT_TRUE(fs::is_within("/data/notes", "/data/notes/a/b.md"));
    EXPECT_FALSE(fs::is_within("/data/notes", "/data/notes/../secrets"));
    EXPECT_FALSE(fs::is_within("/data/notes", "/data/notes"));
    EXPECT_FALSE(fs::is_within("/data/notes", "/data/notes2/x"));
    EXPECT_FALSE(fs::is_within("/data/notes", "/etc/passwd"));
}
