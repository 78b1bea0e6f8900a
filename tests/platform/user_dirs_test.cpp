#include "platform/user_dirs.hpp"

#include <gtest/gtest.h>

#include "testkit/testkit.hpp"

using namespace mondrel;
using platform::KnownFolder;
using testkit::ScopedEnv;
using testkit::TempDir;

TEST(KnownFolder, UserDirsThenHomeThenTheBareName) {
    TempDir t;
    ScopedEnv home("HOME", t.path().string());
    ScopedEnv config("XDG_CONFIG_HOME", (t / "cfg").string());
    std::filesystem::create_directories(t / "cfg");
    testkit::write_text(t / "cfg" / "user-dirs.dirs",
                        "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_DOWNLOAD_DIR=\"/srv/Herunter laden\"\n");
    EXPECT_EQ(platform::known_folder(KnownFolder::Documents, "Documents"), t.path() / "Dokumente");
    EXPECT_EQ(platform::known_folder(KnownFolder::Downloads, "Downloads"), "/srv/Herunter laden");
    std::filesystem::remove(t / "cfg" / "user-dirs.dirs");
    EXPECT_EQ(platform::known_folder(KnownFolder::Downloads, "Downloads"), t.path() / "Downloads");
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(platform::known_folder(KnownFolder::Documents, "Documents"), std::filesystem::path("Documents"));
}

TEST(UserDisplayName, BlanksFallBackToTheAccountName) {
    EXPECT_EQ(platform::display_name_from("Ada Lovelace,Room 1,,", "ada"), "Ada Lovelace");
    EXPECT_EQ(platform::display_name_from("  \t", "ada"), "ada");
    EXPECT_EQ(platform::display_name_from(nullptr, "ada"), "ada");
    EXPECT_EQ(platform::display_name_from(",,,", nullptr), "");
}
