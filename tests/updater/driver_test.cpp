// A real program updates itself from the loopback feed: its file is replaced with the served
// bytes, it ends with code 0, and the new file runs with the same arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/process.hpp"
#include "net/https_server.hpp"
#include "testkit/testkit.hpp"
#include "updater/kit.hpp"

namespace mondrel::updater {
namespace {

using namespace std::chrono_literals;

TEST(RealDriver, ReplacesItsFileAndStartsTheNewOneWithItsArguments) {
    testkit::TempDir dir;
    testing::ReleaseKey key;
    testnet::HttpsServer server;
    std::filesystem::create_directories(dir / "app");
    const auto program = dir / "app" / "Quevra_Voice.AppImage";
    testkit::write_text(program, "#!/bin/sh\necho old\n");
    std::filesystem::permissions(program, std::filesystem::perms(0755));
    const auto out = dir / "new-program-ran";
    const std::string release = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out.string() + ".tmp'\nmv '" + out.string() +
                                ".tmp' '" + out.string() + "'\n# " + std::string(100000, 'z') + "\n";
    testnet::Route file = testnet::Route::text(release);
    server.route("/files/0.9.0", file);
    server.route("/feed.json", testnet::Route::text(testing::feed("0.9.0", server.url("/files/0.9.0"), key.sign(release))));

    proc::Options o;
    o.env_set = {{"APPIMAGE", program.string()},
                 {"UPDATE_DRIVER_DATA", (dir / "data").string()},
                 {"UPDATE_DRIVER_FEED", server.url("/feed.json")},
                 {"UPDATE_DRIVER_KEY", key.pub_base64},
                 {"UPDATE_DRIVER_CA", server.ca_file()}};
    o.timeout = 60s;
    std::filesystem::create_directories(dir / "data");
    auto r = proc::run({UPDATE_DRIVER, "--autostart", "two words"}, o);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit_code, 0) << r->err;

    EXPECT_EQ(testkit::read_text(program), release);
    struct stat sb {};
    ASSERT_EQ(::stat(program.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0755u);
    EXPECT_EQ(testkit::read_text(dir / "data" / "restarted-for-update"), "0.9.0");
    ASSERT_TRUE(testkit::wait_for([&] { return std::filesystem::exists(out); }, 10s));
    EXPECT_EQ(testkit::read_text(out), "--autostart\ntwo words\n");
}

}  // namespace
}  // namespace mondrel::updater
