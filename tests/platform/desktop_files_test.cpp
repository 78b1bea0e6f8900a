#include "platform/desktop_files.hpp"

#include <gtest/gtest.h>

#include "testkit/desktop.hpp"

using namespace mondrel;
using testkit::Bus;
using testkit::Desktop;
using testkit::TempDir;
namespace stdfs = std::filesystem;

TEST(OpenFile, HandsTheDefaultAppTheAbsolutePathAsOneArgument) {
    Desktop d;
    TempDir files;
    const std::vector<std::string> names = {"plain.txt", "two words.txt", "-dash.txt", "q\"u'o`te.txt",
                                            "$(touch pwned).txt", "line\nbreak.txt"};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        stdfs::remove(d.out());
        stdfs::path p = files / name;
        testkit::write_text(p, "hello\n");
        ASSERT_TRUE(platform::open_file(p.string())) << name;
        EXPECT_EQ(d.args(), std::vector<std::string>{p.string()});
    }
    EXPECT_FALSE(stdfs::exists(stdfs::current_path() / "pwned"));
}

TEST(OpenFile, ARelativePathIsMadeAbsolute) {
    Desktop d;
    TempDir files;
    testkit::write_text(files / "note.txt", "x");
    auto old = stdfs::current_path();
    stdfs::current_path(files.path());
    auto st = platform::open_file("note.txt");
    stdfs::current_path(old);
    ASSERT_TRUE(st);
    EXPECT_EQ(d.args(), std::vector<std::string>{(files / "note.txt").string()});
}

TEST(OpenFile, UnknownTypeAndMissingFileGiveTheirSentences) {
    Desktop d;
    TempDir files;
    std::string blob("\x00\x01\x02\xff", 4);
    testkit::write_text(files / "data.qvrblob", blob);
    auto st = platform::open_file((files / "data.qvrblob").string());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "The system has no app set to open this kind of file");
    auto missing = platform::open_file((files / "gone.txt").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "The system couldn't find the file");
}

TEST(RevealFile, AsksTheFileManagerToShowTheItem) {
    Desktop d;
    Bus bus(true);
    TempDir files;
    stdfs::path p = files / "a b.txt";
    testkit::write_text(p, "x");
    ASSERT_TRUE(platform::reveal_file(p.string()));
    std::lock_guard lk(bus.m);
    ASSERT_EQ(bus.calls, 1);
    EXPECT_EQ(bus.uris, std::vector<std::string>{"file://" + files.path().string() + "/a%20b.txt"});
    EXPECT_EQ(bus.startup_id, "");
    EXPECT_FALSE(stdfs::exists(d.out()));
}

TEST(RevealFile, WithoutAFileManagerTheFolderOpens) {
    Desktop d;
    Bus bus(false);
    TempDir files;
    testkit::write_text(files / "x.txt", "x");
    ASSERT_TRUE(platform::reveal_file((files / "x.txt").string()));
    EXPECT_EQ(d.args(), std::vector<std::string>{files.path().string()});
}

TEST(RevealFile, AMissingFileIsNotShown) {
    Desktop d;
    auto st = platform::reveal_file("/nonexistent/qvr/file.txt");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "The system couldn't find the file");
}

TEST(OpenUri, TheLinkReachesItsHandlerAsOneUnchangedArgument) {
    Desktop d;
    for (const std::string link : {"https://site.test/docs/a-1/#top-2", "https://site.test/a b'q\"$(touch pwned)`x`",
                                   "http://site.test/?q=1&r=%20"}) {
        SCOPED_TRACE(link);
        stdfs::remove(d.out());
        ASSERT_TRUE(platform::open_uri(link));
        EXPECT_EQ(d.args(), std::vector<std::string>{link});
    }
    EXPECT_FALSE(stdfs::exists(stdfs::current_path() / "pwned"));
}

TEST(OpenUri, ASchemeWithoutHandlerIsAnError) {
    Desktop d;
    auto st = platform::open_uri("qvr-nothing://x");
    ASSERT_FALSE(st);
    EXPECT_FALSE(st.error().message.empty());
    EXPECT_FALSE(stdfs::exists(d.out()));
}
