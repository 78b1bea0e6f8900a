#include "lib/autostart.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using testkit::ScopedEnv;
using testkit::TempDir;

namespace {
struct Fixture {
    TempDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", dir.path().string()};
    ScopedEnv data{"MONDREL_DATA_DIR", std::nullopt};
    std::filesystem::path file() const { return dir.path() / "autostart" / "com.fenwarp.mondrel.desktop"; }
};
}  // namespace

TEST(Autostart, WritesTheEntryWithTheProgramPathQuoted) {
    Fixture f;
    lib::set_autostart(true, std::string("/opt/Q V/a$b%c\\d\"e"));
    EXPECT_EQ(testkit::read_text(f.file()),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Quevra Voice\n"
              "Exec=\"/opt/Q V/a\\\\$b%%c\\\\\\\\d\\\\\"e\" --autostart\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    EXPECT_FALSE(std::filesystem::exists(f.file().string() + ".tmp"));
}

TEST(Autostart, TheRunningProgramIsTheDefault) {
    Fixture f;
    lib::set_autostart(true);
    auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_NE(testkit::read_text(f.file()).find("Exec=\"" + self + "\" --autostart\n"), std::string::npos);
}

TEST(Autostart, AControlCharacterWritesNothingAndWarns) {
    Fixture f;
    log::Capture logs;
    lib::set_autostart(true, std::string("/opt/a\nb"));
    EXPECT_FALSE(std::filesystem::exists(f.file()));
    EXPECT_TRUE(logs.contains("autostart enable: "));
}

TEST(Autostart, OffDeletesTheEntryAndIsSilentWhenThereIsNone) {
    Fixture f;
    lib::set_autostart(true, std::string("/opt/q"));
    ASSERT_TRUE(std::filesystem::exists(f.file()));
    lib::set_autostart(false);
    EXPECT_FALSE(std::filesystem::exists(f.file()));
    log::Capture logs;
    lib::set_autostart(false);
    EXPECT_TRUE(logs.lines().empty());
}

TEST(Autostart, ACopyWithItsOwnDataFolderLeavesTheEntryAlone) {
    Fixture f;
    lib::set_autostart(true, std::string("/opt/q"));
    std::string before = testkit::read_text(f.file());
    {
        ScopedEnv data("MONDREL_DATA_DIR", "");
        lib::set_autostart(false);
        EXPECT_EQ(testkit::read_text(f.file()), before);
        std::filesystem::remove(f.file());
        lib::set_autostart(true, std::string("/opt/other"));
        EXPECT_FALSE(std::filesystem::exists(f.file()));
    }
}

TEST(Autostart, WithoutXdgConfigHomeTheHomeConfigFolderIsUsed) {
    TempDir home;
    ScopedEnv h("HOME", home.path().string());
    ScopedEnv x("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(lib::autostart_file(), home.path() / ".config" / "autostart" / "com.fenwarp.mondrel.desktop");
}
