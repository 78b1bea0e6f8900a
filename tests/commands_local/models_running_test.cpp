// The models screen's commands in the running program: a headless test copy with a private
// data folder and models folder, reached over its bridge.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <filesystem>

#include "core/json.hpp"
#include "core/process.hpp"
#include "testkit/testkit.hpp"

namespace mondrel {
namespace {

using namespace std::chrono_literals;
using testkit::wait_for;
namespace stdfs = std::filesystem;

TEST(ModelsRunning, TheModelsScreenThroughTheBridge) {
    testkit::TempDir d;
    const auto data = d / "data";
    const auto models = d / "models";
    stdfs::create_directories(data);
    stdfs::create_directories(models / "whisper-base");
    testkit::write_text(models / "whisper-base" / "model.onnx", "x");
    proc::Options o;
    o.env_set = {{"MONDREL_DATA_DIR", data.string()},
                 {"MONDREL_MODELS_DIR", models.string()},
                 {"MONDREL_HEADLESS", "1"},
                 {"HOME", d.path().string()},
                 {"MONDREL_UPDATE_URL", "https://127.0.0.1:9/channels/stable.json"}};
    o.env_unset = {"DISPLAY", "MONDREL_TEST_HANDOFF", "MONDREL_PILL_DEMO"};
    auto pid = proc::spawn_detached({testkit::mondrel_binary().string()}, o);
    ASSERT_TRUE(pid.ok());
    struct Stop {
        int pid;
        ~Stop() {
            ::kill(pid, SIGTERM);
            (void)testkit::wait_child(pid, 15s);
        }
    } stop{*pid};

    const auto bridge_file = data / "bridge.json";
    ASSERT_TRUE(wait_for([&] { return stdfs::exists(bridge_file); }, 15s));
    auto info = *json::parse(testkit::read_text(bridge_file));
    const std::string url = info["url"];
    httplib::Client cli("127.0.0.1", std::stoi(url.substr(url.rfind(':') + 1)));
    cli.set_read_timeout(15, 0);
    httplib::Headers h = {{info["header"].get<std::string>(), info["secret"].get<std::string>()}};
    auto call = [&](const std::string& name, const std::string& body = "{}") {
        auto r = cli.Post("/ipc/" + name, h, body, "application/json");
        return r ? r->body : std::string("no answer");
    };

    auto screen = json::parse(call("local_models", R"({"fresh":true})"));
    ASSERT_TRUE(screen.ok());
    EXPECT_EQ((*screen)["models"].size(), 11u);
    EXPECT_EQ((*screen)["folder"], models.string());
    EXPECT_EQ((*screen)["gpu"]["cards"], json::Json::array());
    EXPECT_EQ((*screen)["gpu"]["supported"], false);

    auto licences = json::parse(call("model_licenses"));
    ASSERT_TRUE(licences.ok());
    // The Windows-only DirectML runtime is left out of the list on Linux.
    EXPECT_EQ(licences->size(), 8u);

    EXPECT_EQ(call("local_use", R"({"id":"whisper-base","purpose":"dictation"})"), R"("Download the model first")");
    EXPECT_EQ(call("local_cancel", R"({"id":"whisper-base"})"), "null");

    // The built-in model sources carry no digests yet: downloads are refused before anything is
    // fetched or written.
    EXPECT_EQ(call("local_download", R"({"id":"whisper-tiny"})"),
              R"("Whisper Tiny can't be downloaded in this version: its checksums are missing")");
    EXPECT_EQ(call("local_download", R"({"id":"voice"})"),
              R"("Speaker model can't be downloaded in this version: its checksums are missing")");
    EXPECT_FALSE(stdfs::exists(models / "whisper-tiny"));
    EXPECT_FALSE(stdfs::exists(models / "voice"));

    auto s = json::parse(call("gpu_set_card", R"({"luid":"1a2b","name":"Fabrikam 7000"})"));
    ASSERT_TRUE(s.ok());
    EXPECT_EQ((*s)["speech"]["gpu_card"]["luid"], "1a2b");
    auto saved = json::parse(testkit::read_text(data / "settings.json"));
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ((*saved)["speech"]["gpu_card"]["name"], "Fabrikam 7000");

    s = json::parse(call("local_delete", R"({"id":"whisper-base"})"));
    ASSERT_TRUE(s.ok());
    EXPECT_FALSE(stdfs::exists(models / "whisper-base"));
    EXPECT_TRUE(stdfs::exists(models));
}

}  // namespace
}  // namespace mondrel
