#include "platform/meeting_apps.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "audio/pulse_daemon.hpp"
#include "testkit/fakes/audio_backend.hpp"
#include "testkit/testkit.hpp"

extern char** environ;

using namespace mondrel;
using platform::AppKind;
using platform::CaptureStream;
using platform::MeetingAppUse;
using testkit::TempDir;
using ::testing::ElementsAre;
namespace stdfs = std::filesystem;

namespace {

// A /proc look-alike: one folder per process with its "exe" link.
struct FakeProc {
    TempDir dir;
    void add(uint32_t pid, const std::string& exe) {
        stdfs::create_directories(dir / std::to_string(pid));
        stdfs::create_symlink(exe, dir / std::to_string(pid) / "exe");
    }
};

CaptureStream stream(uint32_t index, std::optional<uint32_t> pid, bool corked = false, bool monitor = false) {
    CaptureStream s;
    s.index = index;
    s.pid = pid;
    s.corked = corked;
    s.monitor = monitor;
    return s;
}

// Starts a program with arguments (no shell); ends it by its pid when the object goes.
struct Child {
    pid_t pid = -1;
    explicit Child(const std::vector<std::string>& argv) {
        std::vector<char*> a;
        for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        if (posix_spawn(&pid, a[0], nullptr, nullptr, a.data(), environ) != 0) pid = -1;
    }
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

}  // namespace

TEST(MeetingAppKind, ClassifiesPathsAndNames) {
    struct Case {
        std::string name;
        std::vector<std::string> extra;
        std::optional<AppKind> kind;
    };
    const std::vector<Case> cases = {
        {"NonPackaged\\#opt#teams#teams#bin", {}, AppKind::Teams},
        {"NonPackaged\\#usr#bin#teams-for-linux", {}, AppKind::Teams},
        {"MSTeams_8wekyb3d8bbwe", {}, AppKind::Teams},
        {"NonPackaged\\#opt#zohomeeting#run", {}, AppKind::Cliq},
        {"NonPackaged\\#usr#lib#slack#slack", {}, AppKind::Slack},
        {"NonPackaged\\#opt#slack-bridge#bridge", {}, AppKind::Slack},
        {"NonPackaged\\#home#u#slack-tools#discord", {}, AppKind::Discord},
        {"NonPackaged\\#home#u#slack-tools#discordia", {}, std::nullopt},
        {"NonPackaged\\#opt#slack#discord#Discord", {}, AppKind::Discord},
        {"NonPackaged\\#opt#zoom#Zoom", {}, AppKind::Zoom},
        {"NonPackaged\\#opt#zoom#Zoom", {"Zoom"}, AppKind::Other},
        {"NonPackaged\\#opt#zoom#zoom", {"ZOOM"}, AppKind::Other},
        {"NonPackaged\\#opt#Webex#bin#CiscoCollabHost", {}, AppKind::Webex},
        {"NonPackaged\\#usr#lib#firefox-esr#firefox-esr", {}, AppKind::Browser},
        {"NonPackaged\\#opt#google#chrome#chrome", {}, AppKind::Browser},
        {"NonPackaged\\#usr#bin#parec", {}, std::nullopt},
        {"NonPackaged\\#usr#bin#parec", {"parec"}, AppKind::Other},
        {"zoom", {}, std::nullopt},
        {"NonPackaged\\", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::meeting_app_kind(c.name, c.extra), c.kind);
    }
}

TEST(MicUsers, CountsRunningMeetingAppsThatRecordNow) {
    FakeProc proc;
    proc.add(10, "/opt/zoom/Zoom");
    proc.add(20, "/usr/bin/teams");
    proc.add(21, "/usr/bin/teams");
    proc.add(30, "/usr/bin/slack");
    proc.add(40, "/usr/lib/firefox-esr/firefox-esr");
    platform::FakeAudioBackend backend;
    backend.set_capture_streams({
        stream(7, 40),                       // browser, first met
        stream(99, 10),                      // zoom
        stream(199, 21),                     // teams, start 200
        stream(99, 20),                      // teams, start 100
        stream(5, 30, /*corked=*/true),      // slack paused: not in use
        stream(6, 40, false, /*monitor=*/true),  // a monitor is no microphone
        stream(8, 77),                       // a process gone mid-scan
    });
    EXPECT_THAT(platform::mic_users({}, backend, proc.dir.path()),
                ElementsAre(MeetingAppUse{AppKind::Teams, 200}, MeetingAppUse{AppKind::Browser, 8},
                            MeetingAppUse{AppKind::Zoom, 100}));
    auto in_use = platform::mic_in_use(backend, proc.dir.path());
    ASSERT_EQ(in_use.size(), 5u);
    EXPECT_EQ(in_use[0], std::make_pair(std::string("NonPackaged\\#usr#lib#firefox-esr#firefox-esr"), true));
    EXPECT_EQ(in_use[4], std::make_pair(std::string("NonPackaged\\#usr#bin#slack"), false));
}

TEST(MicUsers, AMeetingAppThatIsNotRunningCountsForNothing) {
    FakeProc proc;
    proc.add(10, "/opt/zoom/Zoom");
    platform::FakeAudioBackend backend;
    CaptureStream s = stream(3, std::nullopt);
    s.binary = "/opt/zoom/zoom";  // the stream names a program that no longer runs
    backend.set_capture_streams({s, stream(4, 10)});
    TempDir empty;
    EXPECT_TRUE(platform::mic_users({}, backend, empty.path()).empty());
    EXPECT_THAT(platform::mic_users({}, backend, proc.dir.path()), ElementsAre(MeetingAppUse{AppKind::Zoom, 5}));
    backend.set_unreachable(true);
    EXPECT_TRUE(platform::mic_users({}, backend, proc.dir.path()).empty());
}

TEST(RunningProcesses, ListsTheExecutableNameLowerCased) {
    TempDir dir;
    stdfs::copy_file("/bin/sleep", dir / "Zoom");
    Child child({(dir / "Zoom").string(), "30"});
    ASSERT_GT(child.pid, 0);
    bool found = false;
    testkit::wait_for(
        [&] {
            for (const auto& p : platform::running_processes())
                if (p.pid == static_cast<uint32_t>(child.pid)) found = p.exe == "zoom";
            return found;
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(found);
    TempDir none;
    EXPECT_TRUE(platform::running_processes(none / "missing").empty());
}

TEST(MicUsers, ARecorderOfTheSoundServerCountsAsAnExtraApp) {
    testaudio::PulseDaemon daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.start_error();
    // parec is a link to pacat; a copy keeps the name the process runs under.
    TempDir bin;
    stdfs::copy_file("/usr/bin/pacat", bin / "parec");
    stdfs::permissions(bin / "parec", stdfs::perms::owner_all);
    Child parec({(bin / "parec").string(), "-d", "mica", "--raw"});
    ASSERT_GT(parec.pid, 0);
    auto backend = platform::make_pulse_backend();
    std::vector<std::pair<std::string, bool>> in_use;
    testkit::wait_for(
        [&] {
            in_use = platform::mic_in_use(*backend);
            return !in_use.empty();
        },
        std::chrono::seconds(10));
    std::string key = "NonPackaged\\" + (bin / "parec").string();
    std::replace(key.begin(), key.end(), '/', '#');
    EXPECT_THAT(in_use, ElementsAre(std::make_pair(key, true)));
    auto users = platform::mic_users({"parec"}, *backend);
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].kind, AppKind::Other);
    EXPECT_TRUE(platform::mic_users({}, *backend).empty());
}
