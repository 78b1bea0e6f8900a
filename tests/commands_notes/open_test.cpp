#include "commands_open/open.hpp"

#include <gtest/gtest.h>

#include "testkit/desktop.hpp"

using namespace mondrel;
using testkit::Bus;
using testkit::Desktop;
using testkit::TempDir;
namespace stdfs = std::filesystem;

namespace {

// Runs with the current folder changed for the call.
template <class F>
auto in_folder(const stdfs::path& dir, F f) {
    auto old = stdfs::current_path();
    stdfs::current_path(dir);
    auto r = f();
    stdfs::current_path(old);
    return r;
}

}  // namespace

TEST(OpenFolder, ADeletedFolderIsMadeAgainAndOpened) {
    Desktop d;
    TempDir root;
    const stdfs::path folder = root / "gone" / "deeper";
    auto st = commands_notes::open_folder(folder.string());
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_TRUE(stdfs::is_directory(folder));
    EXPECT_EQ(d.args(), std::vector<std::string>{folder.string()});
}

TEST(OpenFolder, ARelativeOrUntidyPathReachesTheHandlerAbsolute) {
    Desktop d;
    TempDir root;
    stdfs::create_directories(root / "a" / "b");
    auto st = in_folder(root.path(), [] { return commands_notes::open_folder("a/./x/../b/"); });
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_EQ(d.args(), std::vector<std::string>{(root / "a" / "b").string()});
}

TEST(OpenFolder, SomethingElseThanAFolderIsGone) {
    Desktop d;
    TempDir root;
    testkit::write_text(root / "file", "x");
    stdfs::create_directory(root / "real");
    stdfs::create_directory_symlink(root / "real", root / "link");
    for (const char* name : {"file", "link"}) {
        auto st = commands_notes::open_folder((root / name).string());
        ASSERT_FALSE(st) << name;
        EXPECT_EQ(st.error().message, "The folder is gone") << name;
    }
    auto under_file = commands_notes::open_folder((root / "file" / "sub").string());
    ASSERT_FALSE(under_file);
    EXPECT_NE(under_file.error().message.find("(os error 20)"), std::string::npos) << under_file.error().message;
    EXPECT_FALSE(stdfs::exists(d.out()));
}

TEST(OpenFile, PathsWithBlanksQuotesAndCommandsAreOneArgument) {
    Desktop d;
    TempDir root;
    for (const std::string name : {"two words.txt", "q\"u'o`te.txt", "$(touch pwned).txt"}) {
        SCOPED_TRACE(name);
        stdfs::remove(d.out());
        testkit::write_text(root / name, "x");
        auto st = commands_notes::open_file((root / name).string());
        ASSERT_TRUE(st) << st.error().message;
        EXPECT_EQ(d.args(), std::vector<std::string>{(root / name).string()});
    }
    EXPECT_FALSE(stdfs::exists(stdfs::current_path() / "pwned"));
}

TEST(OpenFile, FoldersLinksAndMissingFilesAreGone) {
    Desktop d;
    TempDir root;
    testkit::write_text(root / "real.txt", "x");
    stdfs::create_symlink(root / "real.txt", root / "link.txt");
    for (const char* name : {"", "missing.txt", "link.txt"}) {
        auto st = commands_notes::open_file(name[0] ? (root / name).string() : root.path().string());
        ASSERT_FALSE(st) << name;
        EXPECT_EQ(st.error().message, "The file is gone") << name;
    }
    EXPECT_FALSE(stdfs::exists(d.out()));
}

TEST(OpenFile, NoAppForTheTypeGivesItsSentence) {
    Desktop d;
    TempDir root;
    testkit::write_text(root / "data.qvrblob", std::string("\x00\x01\x02\xff", 4));
    auto st = commands_notes::open_file((root / "data.qvrblob").string());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "The system has no app set to open this kind of file");
}

TEST(RevealInExplorer, ARelativePathIsShownByItsAbsoluteUri) {
    Desktop d;
    Bus bus(true);
    TempDir root;
    testkit::write_text(root / "a b.txt", "x");
    auto st = in_folder(root.path(), [] { return commands_notes::reveal_in_explorer("./a b.txt"); });
    ASSERT_TRUE(st) << st.error().message;
    std::lock_guard lk(bus.m);
    EXPECT_EQ(bus.uris, std::vector<std::string>{"file://" + root.path().string() + "/a%20b.txt"});
    EXPECT_FALSE(stdfs::exists(d.out()));
}

TEST(RevealInExplorer, WithoutAFileManagerTheParentFolderOpens) {
    Desktop d;
    Bus bus(false);
    TempDir root;
    stdfs::create_directory(root / "sub");
    auto st = commands_notes::reveal_in_explorer((root / "sub").string());
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_EQ(d.args(), std::vector<std::string>{root.path().string()});
}

TEST(RevealInExplorer, NothingThereIsGone) {
    Desktop d;
    auto st = commands_notes::reveal_in_explorer("/nonexistent/qvr/x.txt");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "The file is gone");
}
