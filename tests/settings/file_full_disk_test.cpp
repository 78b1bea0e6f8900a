// settings.json's last good copy when the disk fills up in the middle of a save.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "core/installed.hpp"
#include "notices/notices.hpp"
#include "settings/settings.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::settings {
namespace {

namespace stdfs = std::filesystem;
using testkit::read_text;
using testkit::TempDir;

Settings named(const std::string& name) {
    Settings s = Settings::defaults();
    s.profile.name = name;
    return s;
}

// Files written meanwhile end at `bytes` (a write past it fails with EFBIG), as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lim = old_;
        lim.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &lim) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    bool ok() const { return ok_; }

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
    bool ok_ = false;
};

// A save that fails for want of space leaves both settings.json and its last good copy whole:
// the copy is what the next start falls back on should settings.json be damaged.
TEST(SettingsFileFullDisk, AFailedSaveKeepsTheLastGoodCopyWhole) {
    Installed<lib::NoticeList> notices;
    TempDir tmp;
    const stdfs::path dir = tmp.path() / "data";
    ASSERT_TRUE(save(dir, named("first")).ok());
    ASSERT_TRUE(save(dir, named("second")).ok());
    const std::string bak = read_text(dir / kBakName);
    ASSERT_TRUE(parse(bak).ok());
    {
        FileSizeLimit full(256);
        ASSERT_TRUE(full.ok());
        EXPECT_FALSE(save(dir, named("third")).ok());
    }
    EXPECT_EQ(read_text(dir / kFileName), named("second").to_json(2));
    const std::string after = read_text(dir / kBakName);
    EXPECT_TRUE(after == bak || after == named("second").to_json(2)) << after.size() << " bytes left in the copy";
    EXPECT_TRUE(parse(after).ok());
    for (const auto& e : stdfs::directory_iterator(dir))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path() << " was left behind";
}

}  // namespace
}  // namespace mondrel::settings
