// The real program on a private X server: the main window at its first-run size showing its
// page, window.json after a move, and one running copy per user with the hand-over.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "core/process.hpp"
#include "shell/xvfb_kit.hpp"
#include "testkit/program.hpp"

using namespace mondrel;
using namespace mondrel::desktoptest;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

using testkit::wait_for;

// One copy of the program under its own session bus; SIGTERM ends it when it goes.
class Copy {
public:
    // `exe`: the program file to run (a private copy for a copy that is not a test copy).
    explicit Copy(std::map<std::string, std::string> env, std::vector<std::string> unset = {},
                  const stdfs::path& exe = testkit::mondrel_binary())
        : session_({exe.string()}, options(std::move(env), std::move(unset)), exe) {}
    ~Copy() { stop(SIGTERM); }
    int program() { return session_.program(); }
    void stop(int sig) { session_.signal_and_wait(sig, 30s); }
    std::optional<int> end() { return session_.signal_and_wait(SIGTERM, 30s); }

private:
    static proc::Options options(std::map<std::string, std::string> env, std::vector<std::string> unset) {
        proc::Options o;
        o.env_set = std::move(env);
        o.env_unset = std::move(unset);
        return o;
    }
    testkit::BusSession session_;
};

std::optional<WinInfo> mapped_main() {
    auto w = window_titled("Quevra Voice");
    if (w && w->mapped && w->width > 400) return w;
    return std::nullopt;
}

}  // namespace

TEST(Desktop, FirstStartShowsPageAndSavesAMoveOnce) {
    Xvfb x;
    ASSERT_TRUE(x.ok());
    testkit::TempDir data;
    Copy c({{"MONDREL_DATA_DIR", data.path().string()}, {"DISPLAY", x.display()}});
    ASSERT_TRUE(wait_for([] { return mapped_main().has_value(); }, 30s));
    auto main = *mapped_main();
    EXPECT_EQ(main.width, 1280);
    EXPECT_EQ(main.height, 820);
    EXPECT_EQ(main.x, (1920 - 1280) / 2);
    EXPECT_EQ(main.y, (1080 - 820) / 2);

    // The overlays exist from the start, hidden.
    for (auto [title, w, h] : {std::tuple{"Quevra Voice recording", 460, 64}}) {
        auto bar = window_titled(title);
        ASSERT_TRUE(bar) << title;
        EXPECT_FALSE(bar->mapped);
        EXPECT_EQ(bar->width, w);
        EXPECT_EQ(bar->height, h);
    }
    int pills = 0;
    for (auto& w : windows())
        if (w.title == "Quevra Voice" && !w.mapped && w.width == 220 && w.height == 56) ++pills;
    EXPECT_EQ(pills, 1);

    // The page draws text: a screenshot of the window holds many colours.
    auto shot = data / "shot.xwd";
    bool drawn = wait_for(
        [&] {
            auto r = proc::run({"xwd", "-silent", "-id", std::to_string(main.id), "-out", shot.string()});
            if (!r || r->exit_code != 0) return false;
            auto colours = proc::run({"convert", "xwd:" + shot.string(), "-format", "%k", "info:"});
            return colours && colours->exit_code == 0 && std::atoi(colours->out.c_str()) > 20;
        },
        20s);
    EXPECT_TRUE(drawn);

    const auto file = data / "window.json";
    EXPECT_FALSE(stdfs::exists(file));
    auto moved = proc::run({"xdotool", "windowmove", std::to_string(main.id), "100", "50"});
    ASSERT_TRUE(moved && moved->exit_code == 0);
    ASSERT_TRUE(wait_for([&] { return stdfs::exists(file); }, 5s));
    struct stat first {};
    ::stat(file.c_str(), &first);
    EXPECT_EQ(testkit::read_text(file),
              "{\n  \"setups\": {\n    \"1920x1080+0+0\": {\n      \"x\": 100,\n      \"y\": 50,\n      \"w\": 1280,\n"
              "      \"h\": 820,\n      \"maximized\": false\n    }\n  }\n}");
    std::this_thread::sleep_for(1200ms);  // no second write follows
    struct stat later {};
    ::stat(file.c_str(), &later);
    EXPECT_EQ(first.st_ino, later.st_ino);

    // The close button hides the window (it still exists) and the pill tells the user once.
    ASSERT_TRUE(request_close(main.id));
    ASSERT_TRUE(wait_for([] { return !mapped_main().has_value(); }, 5s));
    bool still_there = false;
    for (auto& w : windows()) still_there = still_there || w.id == main.id;
    EXPECT_TRUE(still_there);
    // The notice shows on the pill at the bottom centre, and the flag that it was shown is saved.
    EXPECT_TRUE(wait_for(
        [] {
            for (auto& w : windows())
                if (w.mapped && pill_at_bottom_centre(w)) return true;
            return false;
        },
        5s));
    EXPECT_TRUE(wait_for(
        [&] { return testkit::read_text(data / "settings.json").find("\"tray_notice_shown\": true") != std::string::npos; },
        5s));
    EXPECT_EQ(c.end(), std::optional<int>(0));
}

// A settings.json that can't be read or set aside is recovered once, by the settings load of the
// start; the tray takes the settings the program runs with.
TEST(Desktop, UnreadableSettingsAreRecoveredOnce) {
    Xvfb x;
    ASSERT_TRUE(x.ok());
    testkit::TempDir data;
    stdfs::create_directories(data / "settings.json");
    // Every name the damaged file could be set aside under during the next two minutes is taken.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    for (int64_t s = now.count(); s < now.count() + 120; ++s)
        stdfs::create_directories(data / ("settings.json.bad-" + std::to_string(s)) / "taken");
    Copy c({{"MONDREL_DATA_DIR", data.path().string()}, {"DISPLAY", x.display()}});
    ASSERT_TRUE(wait_for([] { return mapped_main().has_value(); }, 30s));
    const std::string log = testkit::read_text(data / "logs" / "mondrel.log");
    const std::string warning = "settings.json unreadable (";
    ASSERT_NE(log.find(warning), std::string::npos) << log;
    EXPECT_EQ(log.find(warning, log.find(warning) + 1), std::string::npos) << log;
}

TEST(Desktop, SecondStartHandsOverAndStaleLockDoesNotBlock) {
    Xvfb x;
    ASSERT_TRUE(x.ok());
    testkit::TempDir home;
    stdfs::create_directories(home / "run");
    stdfs::permissions(home / "run", stdfs::perms::owner_all, stdfs::perm_options::replace);
    std::map<std::string, std::string> env = {{"HOME", home.path().string()},
                                              {"XDG_RUNTIME_DIR", (home / "run").string()},
                                              {"XDG_DATA_HOME", (home / "data").string()},
                                              {"XDG_CONFIG_HOME", (home / "config").string()},
                                              {"XDG_CACHE_HOME", (home / "cache").string()},
                                              {"DISPLAY", x.display()}};
    // Not test copies: they run from a private copy of the program, so their stale-copy clean-up
    // reaches no other test's program.
    testkit::PrivateProgram program;
    auto first = std::make_unique<Copy>(env, std::vector<std::string>{"MONDREL_DATA_DIR", "MONDREL_HEADLESS"}, program.exe());
    ASSERT_TRUE(wait_for([] { return mapped_main().has_value(); }, 30s));
    auto main = *mapped_main();
    ASSERT_TRUE(proc::run({"xdotool", "windowunmap", std::to_string(main.id)}));
    ASSERT_TRUE(wait_for([] { return !mapped_main().has_value(); }, 5s));

    proc::Options o;
    o.env_set = env;
    o.env_unset = {"MONDREL_DATA_DIR", "MONDREL_HEADLESS"};
    o.timeout = 5s;
    auto second = proc::run({program.exe().string()}, o);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->timed_out);
    EXPECT_EQ(second->exit_code, 0);
    EXPECT_TRUE(wait_for([] { return mapped_main().has_value(); }, 5s));

    // A copy killed outright leaves its lock and socket behind; the next start still runs.
    first->stop(SIGKILL);
    first.reset();
    ASSERT_TRUE(wait_for([] { return !mapped_main().has_value(); }, 5s));
    Copy third(env, {"MONDREL_DATA_DIR", "MONDREL_HEADLESS"}, program.exe());
    EXPECT_TRUE(wait_for([] { return mapped_main().has_value(); }, 30s));
}
