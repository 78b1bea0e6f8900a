// The microphone commands: the programs holding a microphone, the level meter, and the device
// list, mute state, meter and capture streams of a private sound server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/installed.hpp"
#include "audio/fake_harness.hpp"
#include "audio/pulse_daemon.hpp"
#include "commands/screens_fixture.hpp"
#include "core/log.hpp"
#include "platform/pulse_backend.hpp"
#include "settings/settings.hpp"
#include "testkit/fakes/audio_backend.hpp"

namespace mondrel::commands {
namespace {

using json::Json;
using testing::ScreensFixture;
namespace stdfs = std::filesystem;

TEST(MicApps, FromTheCaptureStreamEntries) {
    const std::vector<std::pair<std::string, bool>> entries = {
        {"NonPackaged\\#home#dana#bin#mondrel", true},            // this program: left out
        {"NonPackaged\\#opt#zoom#zoom", true},                    // Zoom
        {"NonPackaged\\#usr#local#bin#zoom", true},               // the same program again
        {"NonPackaged\\#usr#bin#parec", false},                   // not recording now
        {"NonPackaged\\#usr#bin#parec", true},                    // a recorder, no meeting app
        {"NonPackaged\\C:#Tools#APP.EXE.exe", true},              // a file name in capitals
        {"NonPackaged\\#usr#lib#msteams#teams", true},            // Teams
        {"Contoso.MeetRoom_8wekyb3d8bbwe", true},                 // a packaged app
        {"Plainname", true},                                      // a packaged key without "_" or "."
    };
    const std::vector<MicApp> want = {
        {"zoom", "zoom", "Zoom"},
        {"parec", "parec", std::nullopt},
        {"app.exe.exe", "app", std::nullopt},
        {"teams", "teams", "Teams"},
        {"Contoso.MeetRoom_8wekyb3d8bbwe", "MeetRoom", std::nullopt},
        {"Plainname", "Plainname", std::nullopt},
    };
    const auto got = mic_apps(entries, "mondrel");
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].exe, want[i].exe) << i;
        EXPECT_EQ(got[i].name, want[i].name) << i;
        EXPECT_EQ(got[i].covered_by, want[i].covered_by) << i;
    }
    // Without its own name nothing is left out.
    EXPECT_EQ(mic_apps(entries, "").front().exe, "mondrel");
    EXPECT_TRUE(mic_apps({}, "mondrel").empty());
}

TEST(MicLevel, ShortestTextOfTheSingleValue) {
    EXPECT_EQ(level_json(0.0f), "0.0");
    EXPECT_EQ(level_json(0.1f), "0.1");
    EXPECT_EQ(level_json(1.0f), "1.0");
    EXPECT_EQ(level_json(0.123456789f), "0.12345679");
    EXPECT_EQ(level_json(std::nanf("")), "null");
    EXPECT_EQ(level_json(INFINITY), "null");
}

TEST(MicCommands, BeforeTheDictationCoreAndWithIt) {
    ScreensFixture f;
    EXPECT_EQ(f.text("mic_level"), "0.0");
    EXPECT_EQ(f.text("mic_monitor", Json{{"on", true}}), "null");
    EXPECT_EQ(f.error("mic_monitor", Json{{"on", 1}}),
              "invalid args `on` for command `mic_monitor`: invalid type: integer `1`, expected a boolean");
    f.start_dictation();
    f.app->update_settings([](settings::Settings& s) { s.audio.input_device = "pulse:micb"; });
    EXPECT_EQ(f.text("mic_monitor", Json{{"on", true}}), "null");
    audio::capture::CaptureCmd cmd;
    ASSERT_EQ(f.audio_tx->recv_for(std::chrono::seconds(5), cmd), RecvStatus::Ok);
    auto* monitor = std::get_if<audio::capture::Monitor>(&cmd);
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->device, std::optional<std::string>("pulse:micb"));
    EXPECT_TRUE(monitor->on);
    f.level->store(0.25f);
    EXPECT_EQ(f.text("mic_level"), "0.25");
    f.audio_tx->close();  // the capture thread is gone: still null
    EXPECT_EQ(f.text("mic_monitor", Json{{"on", false}}), "null");
}

TEST(MicCommands, AMuteProbeThatNeverAnswersIsUnknown) {
    auto fake = std::make_shared<testaudio::FakeAudioBackend>();
    Installed<platform::AudioSystem> audio_system(fake);
    auto m = testaudio::mic("slow");
    m.mute = platform::MuteRead::Muted;
    m.mute_delay = std::chrono::milliseconds(2000);
    fake->add(m);
    ScreensFixture f;
    f.app->update_settings([](settings::Settings& s) { s.audio.input_device = "pulse:slow"; });
    log::Capture logs;
    EXPECT_EQ(f.text("mic_muted"), "null");
    EXPECT_TRUE(logs.contains("mic mute check gave no answer in 600 ms"));
}

// `seconds` of 1 kHz at `amp` of full scale on both channels, s16 at 44.1 kHz.
std::vector<int16_t> tone(double seconds, double amp) {
    std::vector<int16_t> out;
    for (size_t i = 0; i < size_t(seconds * 44100); ++i) {
        const double s = std::sin(2 * M_PI * 1000.0 * double(i) / 44100.0) * amp * 32767;
        out.push_back(int16_t(std::lround(s)));
        out.push_back(int16_t(std::lround(s)));
    }
    return out;
}

struct ChildProcess {
    pid_t pid = -1;
    explicit ChildProcess(const std::vector<std::string>& argv) {
        pid = fork();
        if (pid == 0) {
            std::vector<char*> a;
            for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
            a.push_back(nullptr);
            execv(a[0], a.data());
            _exit(127);
        }
    }
    ~ChildProcess() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

TEST(MicPulse, DevicesMuteMeterAndRecordersOfARealSoundServer) {
    testaudio::PulseDaemon pa;
    ASSERT_TRUE(pa.ok()) << pa.start_error();
    std::shared_ptr<platform::AudioBackend> backend = platform::make_pulse_backend();
    Installed<platform::AudioSystem> audio_system(backend);
    ASSERT_TRUE(pa.pactl({"set-default-source", "micb"}).exit_code == 0);
    ScreensFixture f;

    const Json inputs = json::parse(f.text("list_inputs")).value();
    std::vector<std::string> ids;
    for (const auto& d : inputs["devices"]) ids.push_back(d["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"pulse:mica", "pulse:micb", "pulse:pipe"})) << inputs.dump();
    std::string micb_name;
    for (const auto& d : inputs["devices"])
        if (d["id"] == "pulse:micb") micb_name = d["name"];
    EXPECT_EQ(inputs["default_name"], micb_name);

    ASSERT_TRUE(pa.pactl({"set-source-mute", "mica", "1"}).exit_code == 0);
    f.app->update_settings([](settings::Settings& s) { s.audio.input_device = "pulse:mica"; });
    EXPECT_EQ(f.text("mic_muted"), "true");
    f.app->update_settings([](settings::Settings& s) { s.audio.input_device = "pulse:micb"; });
    EXPECT_EQ(f.text("mic_muted"), "false");

    // The meter on the pipe source through the capture thread.
    audio::capture::Options o;
    o.backend = backend;
    std::thread capture([c = f.audio_tx, l = f.level, o] { audio::capture::run(c, l, o); });
    f.start_dictation();
    f.app->update_settings([](settings::Settings& s) { s.audio.input_device = "pulse:pipe"; });
    EXPECT_EQ(f.text("mic_monitor", Json{{"on", true}}), "null");
    bool loud = false;
    for (int i = 0; i < 20 && !loud; ++i) {
        ASSERT_TRUE(testaudio::feed_fifo(pa.fifo(), tone(0.25, 0.5)));
        loud = json::parse(f.text("mic_level")).value().get<double>() > 0.1;
    }
    EXPECT_TRUE(loud);
    EXPECT_EQ(f.text("mic_monitor", Json{{"on", false}}), "null");
    EXPECT_TRUE(testaudio::eventually([&] { return f.text("mic_level") == "0.0"; }));
    f.audio_tx->close();
    capture.join();

    // A recorder holding a source is listed under its file name.
    testkit::TempDir bin;
    stdfs::copy_file("/usr/bin/pacat", bin / "parec");
    stdfs::permissions(bin / "parec", stdfs::perms::owner_all);
    ChildProcess parec({(bin / "parec").string(), "-d", "mica", "--raw"});
    ASSERT_GT(parec.pid, 0);
    ASSERT_TRUE(testaudio::eventually([&] { return f.text("notes_mic_apps") != "[]"; }));
    EXPECT_EQ(f.text("notes_mic_apps"), R"([{"exe":"parec","name":"parec","covered_by":null}])");
}

TEST(MicPulse, NoSoundServerGivesEmptyAnswers) {
    testkit::TempDir none;
    testkit::ScopedEnv env("PULSE_SERVER", "unix:" + (none / "no-socket").string());
    Installed<platform::AudioSystem> audio_system(platform::make_pulse_backend());
    ScreensFixture f;
    EXPECT_EQ(f.text("list_inputs"), R"({"default_name":null,"devices":[]})");
    EXPECT_EQ(f.text("notes_mic_apps"), "[]");
    EXPECT_EQ(f.text("mic_muted"), "null");
}

}  // namespace
}  // namespace mondrel::commands
