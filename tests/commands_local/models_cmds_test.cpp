// The models screen's commands over a real application state and a private models folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/installed.hpp"
#include "commands_local/local_cmds.hpp"
#include "testkit/fake_clock.hpp"
#include "core/clock.hpp"
#include "core/fs.hpp"
#include "local_provider/download.hpp"
#include "local/gpu/cards.hpp"
#include "local/gpu/runtime.hpp"
#include "local/gpu_state.hpp"
#include "local/models.hpp"
#include "local/report.hpp"
#include "settings/settings.hpp"
#include "net/fake_server.hpp"
#include "state/app_state.hpp"
#include "stt/provider.hpp"
#include "testkit/testkit.hpp"
#include "local/speech_fixture.hpp"
#include "voices/speaker_model.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
using commands::Answer;
using json::Json;
namespace stdfs = std::filesystem;

namespace {

// Every "local-model" and "gpu-runtime" event, as "event id".
struct Events {
    std::mutex m;
    std::vector<std::string> seen;
    static Events& get() {
        static Events e;
        return e;
    }
    void clear() {
        std::lock_guard lk(m);
        seen.clear();
    }
    std::vector<std::string> take() {
        std::lock_guard lk(m);
        return seen;
    }
};

void install_sinks() {
    static bool once = [] {
        auto record = [](const std::string& event, const std::string& payload) {
            auto j = json::parse(payload).value();
            std::lock_guard lk(Events::get().m);
            Events::get().seen.push_back(event + (j.contains("id") ? " " + j["id"].get<std::string>() : ""));
        };
        local::set_model_sink(record);
        local::set_runtime_sink(record);
        return true;
    }();
    (void)once;
}

class Cards final : public platform::GpuEnumerator {
public:
    std::vector<platform::GpuCard> cards;
    std::vector<platform::GpuCard> list() override { return cards; }
};

platform::GpuCard card(std::string name, uint64_t luid, uint32_t index, uint64_t dedicated, bool d3d12 = true,
                       bool uma = false) {
    platform::GpuCard c;
    c.name = std::move(name);
    c.luid = luid;
    c.index = index;
    c.dedicated = dedicated;
    c.vendor = 0x10de;
    c.d3d12 = d3d12;
    c.uma = uma;
    return c;
}

class ModelsCommands : public ::testing::Test {
protected:
    Installed<local::gpu::CardState> card_state;
    void SetUp() override {
        install_sinks();
        Events::get().clear();
        local::gpu::set_enumerator(cards, &clock);
        app = state::AppState::create(data.path());
        env.state_registered = true;
        env.state = app.get();
        env.data_dir = data.path().string();
        env.apply_settings = [this](const settings::Settings&, const settings::Settings&) { ++applied; };
        d = std::make_unique<commands::Dispatcher>(env);
        commands_local::register_local_commands(*d);
    }
    void TearDown() override {
        local::gpu::set_enumerator(nullptr);
    }
    Answer call(std::string_view name, Json body = Json::object()) {
        auto p = std::make_shared<std::promise<Answer>>();
        auto f = p->get_future();
        EXPECT_TRUE(d->invoke(name, std::move(body), "main", [p](Answer a) { p->set_value(std::move(a)); }));
        if (f.wait_for(30s) != std::future_status::ready) return Answer::error("no answer");
        return f.get();
    }
    Json value(std::string_view name, Json body = Json::object()) {
        Answer a = call(name, std::move(body));
        EXPECT_EQ(a.kind, Answer::Kind::Value) << a.error_text();
        return json::parse(a.json_text).value();
    }
    // A verified processor build (or card build) of a model, and the support files.
    void installed(const std::string& id, bool card_build = false) {
        const stdfs::path dir = card_build ? local::gpu::variant_dir(id) : local::model_dir(id);
        stdfs::create_directories(dir);
        ASSERT_TRUE(local::write_manifest(dir, local::ModelManifest{true, {}, {}, {}}));
        stdfs::create_directories(local::support_dir());
        ASSERT_TRUE(local::write_manifest(local::support_dir(), local::ModelManifest{true, {}, {}, {}}));
    }
    void set(const std::function<void(settings::Settings&)>& f) { app->update_settings(f); }
    Json saved() { return json::parse(fs::read_file(data.path() / "settings.json").value()).value(); }

    FakeClock clock;
    std::shared_ptr<Cards> cards = std::make_shared<Cards>();
    testkit::TempDir data;
    testkit::TempDir models;
    testkit::ScopedEnv models_env{"MONDREL_MODELS_DIR", models.path().string()};
    std::shared_ptr<state::AppState> app;
    commands::Env env;
    int applied = 0;
    std::unique_ptr<commands::Dispatcher> d;
};

TEST_F(ModelsCommands, IdsOutsideTheCatalogueAreUnknownAndNothingIsRemoved) {
    stdfs::create_directories(models.path() / "x");
    stdfs::create_directories(models.path().parent_path() / "x");
    installed("parakeet-v2");
    for (const char* id : {"x", "../x", "", "voice/..", "Parakeet-V2", "parakeet-v2.gpu"}) {
        EXPECT_EQ(call("local_delete", {{"id", id}}).error_text(), "Unknown model") << id;
        EXPECT_EQ(call("local_speed_test", {{"id", id}}).error_text(), "Unknown model") << id;
        EXPECT_EQ(call("local_use", {{"id", id}, {"purpose", "dictation"}}).error_text(), "Download the model first")
            << id;
    }
    EXPECT_TRUE(stdfs::exists(models.path() / "x"));
    EXPECT_TRUE(stdfs::exists(local::model_dir("parakeet-v2")));
    EXPECT_TRUE(stdfs::exists(local::support_dir()));
    EXPECT_EQ(applied, 0);
    EXPECT_TRUE(Events::get().take().empty());
}

TEST_F(ModelsCommands, DeletingMovesEnginesOffTheModel) {
    struct Case {
        const char* name;
        std::string primary;
        std::optional<std::string> fallback;
        std::string notes;
        std::string want_primary;
        std::optional<std::string> want_fallback;
        std::string want_notes;
    };
    const std::string v = "local:whisper-base";
    const std::vector<Case> cases = {
        {"primary and fallback", v, v, "deepgram", v, std::nullopt, "deepgram"},
        {"primary with another fallback", v, "groq", v, "groq", std::nullopt, "groq"},
        {"notes cannot use the new primary", v, "unheard-of", v, "unheard-of", std::nullopt, "deepgram"},
        {"only the fallback", "groq", v, "deepgram", "groq", std::nullopt, "deepgram"},
        {"nothing on it", "groq", "deepgram", "deepgram", "groq", "deepgram", "deepgram"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installed("whisper-base");
        set([&](settings::Settings& s) {
            s.speech.primary = c.primary;
            s.speech.fallback = c.fallback;
            s.notes.engine = c.notes;
            s.notes.engine_model = "some-model";
        });
        const int before = applied;
        Json answer = value("local_delete", {{"id", "whisper-base"}});
        EXPECT_EQ(applied, before + 1);
        for (const Json& s : {answer, saved()}) {
            EXPECT_EQ(s["speech"]["primary"], c.want_primary);
            EXPECT_EQ(s["speech"]["fallback"], c.want_fallback ? Json(*c.want_fallback) : Json(nullptr));
            EXPECT_EQ(s["notes"]["engine"], c.want_notes);
        }
        EXPECT_EQ(answer["notes"]["engine_model"], c.notes == v ? "" : "some-model");
        EXPECT_FALSE(stdfs::exists(local::model_dir("whisper-base")));
    }
}

// The loaded speaker model goes with its files: a load after the delete finds nothing, where the
// cached copy would have answered.
TEST_F(ModelsCommands, DeletingTheSpeakerModelDropsItsLoadedCopy) {
    Installed<voices::model::ModelCache> cache;
    stdfs::create_directories(local::voice_dir());
    stdfs::copy_file(speech_test::models() / "voice" / local::kVoiceModelName, voices::model_path());
    ASSERT_TRUE(local::write_manifest(local::voice_dir(), local::ModelManifest{true, {}, {}, {}}));
    auto loaded = voices::model::load();
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    ASSERT_TRUE(voices::model::load().ok());

    value("local_delete", {{"id", "voice"}});
    EXPECT_FALSE(stdfs::exists(local::voice_dir()));
    auto after = voices::model::load();
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error().message, "The speaker model isn't downloaded");
    EXPECT_EQ((*loaded)->run(std::vector<float>(20000, 0.1f))->size(), 192u);  // a handle given out still runs
}

TEST_F(ModelsCommands, DeletingTheLastModelTakesTheSupportFilesAndTheSpeakerModelNever) {
    installed("parakeet-v2");
    installed("whisper-small", true);
    stdfs::create_directories(local::voice_dir());
    ASSERT_TRUE(fs::write_file(local::voice_dir() / "speaker.onnx", "x"));

    value("local_delete", {{"id", "voice"}});
    EXPECT_FALSE(stdfs::exists(local::voice_dir()));
    EXPECT_TRUE(stdfs::exists(local::support_dir()));

    value("local_delete", {{"id", "parakeet-v2"}});
    EXPECT_TRUE(stdfs::exists(local::support_dir())) << "the card build of another model still needs them";
    value("local_delete", {{"id", "whisper-small"}});
    EXPECT_FALSE(stdfs::exists(local::gpu::variant_dir("whisper-small")));
    EXPECT_FALSE(stdfs::exists(local::support_dir()));
    EXPECT_TRUE(stdfs::exists(models.path()));
    EXPECT_EQ(Events::get().take(),
              (std::vector<std::string>{"local-model voice", "local-model parakeet-v2", "local-model whisper-small"}));

    // Nothing on disk any more: the record goes, the state is sent and the settings are saved.
    stdfs::remove(data.path() / "settings.json");
    value("local_delete", {{"id", "whisper-small"}});
    EXPECT_TRUE(stdfs::exists(data.path() / "settings.json"));
}

TEST_F(ModelsCommands, AFolderThatCannotBeRemovedKeepsTheSettings) {
    installed("whisper-base");
    ASSERT_TRUE(fs::write_file(local::model_dir("whisper-base") / "model.onnx", "x"));
    set([](settings::Settings& s) { s.speech.primary = "local:whisper-base"; });
    const Json before = saved();
    // The removal stops part-way, as it does on a file another program holds open elsewhere
    // (every file is removable for root, which the tests may run as).
    commands_local::set_remove_all_for_tests([](const stdfs::path& p, std::error_code& ec) {
        stdfs::remove(p / "model.onnx", ec);
        ec = std::make_error_code(std::errc::device_or_resource_busy);
    });
    const Answer a = call("local_delete", {{"id", "whisper-base"}});
    commands_local::set_remove_all_for_tests(nullptr);
    EXPECT_EQ(a.error_text(), "Couldn't delete the model; it may be in use. Try again in a moment");
    EXPECT_TRUE(stdfs::exists(local::model_dir("whisper-base")));
    EXPECT_EQ(app->settings().speech.primary, "local:whisper-base");
    EXPECT_EQ(saved(), before);
    EXPECT_EQ(applied, 0);
    EXPECT_TRUE(Events::get().take().empty());
}

// A model's files and the graphics runtime are removed where the call does not wait: the call
// arrives on the window's thread, and the folders go (and the answer comes) from another.
TEST_F(ModelsCommands, FoldersAreRemovedOffTheCallingThread) {
    installed("whisper-base");
    stdfs::create_directories(local::gpu::runtime_dir());
    ASSERT_TRUE(fs::write_file(local::gpu::runtime_dir() / "lib.so", "x"));
    std::mutex m;
    std::vector<std::thread::id> removed_on;
    commands_local::set_remove_all_for_tests([&](const stdfs::path& p, std::error_code& ec) {
        {
            std::lock_guard lk(m);
            removed_on.push_back(std::this_thread::get_id());
        }
        stdfs::remove_all(p, ec);
    });
    EXPECT_EQ(value("local_delete", {{"id", "whisper-base"}})["speech"]["primary"], saved()["speech"]["primary"]);
    EXPECT_EQ(call("gpu_delete_runtime").json_text, "null");
    commands_local::set_remove_all_for_tests(nullptr);
    EXPECT_FALSE(stdfs::exists(local::model_dir("whisper-base")));
    EXPECT_FALSE(stdfs::exists(local::gpu::runtime_dir()));
    std::lock_guard lk(m);
    ASSERT_FALSE(removed_on.empty());
    for (const auto& id : removed_on) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(ModelsCommands, UsingAModel) {
    EXPECT_EQ(call("local_use", {{"id", "whisper-base"}, {"purpose", "dictation"}}).error_text(),
              "Download the model first");
    stdfs::create_directories(local::model_dir("whisper-base"));
    ASSERT_TRUE(local::write_manifest(local::model_dir("whisper-base"), local::ModelManifest{true, {}, {}, {}}));
    EXPECT_EQ(call("local_use", {{"id", "whisper-base"}, {"purpose", "dictation"}}).error_text(),
              "Download the model first")
        << "the support files are missing";
    installed("whisper-base");

    set([](settings::Settings& s) {
        s.speech.primary = "local:whisper-base";
        s.speech.fallback = "deepgram";
    });
    stdfs::remove(data.path() / "settings.json");
    Json a = value("local_use", {{"id", "whisper-base"}, {"purpose", "fallback"}});
    EXPECT_EQ(a["speech"]["fallback"], "deepgram");
    EXPECT_EQ(saved()["speech"]["fallback"], "deepgram");

    set([](settings::Settings& s) {
        s.speech.primary = "groq";
        s.speech.fallback = "local:whisper-base";
    });
    a = value("local_use", {{"id", "whisper-base"}, {"purpose", "dictation"}});
    EXPECT_EQ(a["speech"]["primary"], "local:whisper-base");
    EXPECT_EQ(a["speech"]["fallback"], nullptr);

    set([](settings::Settings& s) { s.notes.engine_model = "nova"; });
    a = value("local_use", {{"id", "whisper-base"}, {"purpose", "notes"}});
    EXPECT_EQ(saved()["notes"]["engine"], "local:whisper-base");
    EXPECT_EQ(saved()["notes"]["engine_model"], "");

    // A model that runs only on the card, with its card build in place.
    installed("whisper-large-v3", true);
    a = value("local_use", {{"id", "whisper-large-v3"}, {"purpose", "dictation"}});
    EXPECT_EQ(a["speech"]["primary"], "local:whisper-large-v3");
}

TEST_F(ModelsCommands, RunningDownloadsBlockDeletingUntilCancelled) {
    testnet::FakeServer server;
    testnet::Reply held;
    held.hold = true;
    server.set_default(held);
    const stt::Endpoints saved_endpoints = stt::endpoints();
    stt::Endpoints e = saved_endpoints;
    e.model_hub = "http://127.0.0.1:" + std::to_string(server.port());
    e.runtime_packages = e.model_hub + "/packages";
    stt::set_endpoints(e);
    auto t = std::make_shared<local::gpu::runtime::Table>(*local::gpu::runtime::table());
    t->package = "runtime.zip";
    t->package_size = 1000;
    t->package_sha256 = std::string(64, 'a');
    local::gpu::runtime::set_table(t);
    local::download::Seams seams;
    seams.free_space = [](const stdfs::path&) -> std::optional<uint64_t> { return uint64_t(1) << 50; };
    local::download::set_seams(seams);

    // The catalogue's files carry no pinned digests in this version, so the model's download is
    // started on the service with a file of its own.
    EXPECT_EQ(call("local_download", {{"id", "whisper-tiny"}}).error_text(),
              "Whisper Tiny can't be downloaded in this version: its checksums are missing");
    ASSERT_TRUE(local::download::spawn(
        "whisper-tiny", local::download::Kind::Model,
        local::download::jobs({local::download::FileSource{e.model_hub + "/m", "r",
                                                           {local::ModelFile{"a.bin", std::string(64, 'b'), 10}}}},
                              local::model_dir("whisper-tiny")),
        "Whisper Tiny"));
    EXPECT_EQ(call("gpu_download_runtime").json_text, "null");
    ASSERT_TRUE(server.wait_requests(2, 10s));
    EXPECT_EQ(call("local_delete", {{"id", "whisper-tiny"}}).error_text(), "Cancel the download first");
    EXPECT_EQ(call("gpu_delete_runtime").error_text(), "Cancel the download first");
    EXPECT_EQ(applied, 0);

    EXPECT_EQ(call("local_cancel", {{"id", "whisper-tiny"}}).json_text, "null");
    EXPECT_EQ(call("local_cancel", {{"id", "graphics-runtime"}}).json_text, "null");
    EXPECT_TRUE(testkit::wait_for(
        [] {
            auto a = local::download::entry("whisper-tiny");
            auto b = local::download::entry(local::download::kRuntimeKey);
            return (!a || !a->running) && (!b || !b->running);
        },
        10s));
    EXPECT_EQ(call("gpu_delete_runtime").json_text, "null");
    value("local_delete", {{"id", "whisper-tiny"}});
    EXPECT_FALSE(local::download::entry("whisper-tiny"));
    EXPECT_FALSE(local::download::entry(local::download::kRuntimeKey));

    local::download::shutdown();
    local::download::set_seams({});
    local::gpu::runtime::set_table(nullptr);
    stt::set_endpoints(saved_endpoints);
}

TEST_F(ModelsCommands, CancelWithoutADownloadAnswersNull) {
    EXPECT_EQ(call("local_cancel", {{"id", "parakeet-v2"}}).json_text, "null");
    EXPECT_EQ(call("local_cancel", {{"id", "graphics-runtime"}}).json_text, "null");
}

// The Windows-only DirectML runtime is no part of this Linux program, so it is not listed.
TEST_F(ModelsCommands, LicencesAreTheEightRecords) {
    Json l = value("model_licenses");
    ASSERT_EQ(l.size(), 8u);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"NVIDIA Parakeet TDT 0.6B V2 and V3", "CC-BY-4.0"},
        {"OpenAI Whisper", "MIT"},
        {"Silero VAD", "MIT"},
        {"3D-Speaker CAM++ (VoxCeleb)", "Apache-2.0"},
        {"SpeechBrain ECAPA speaker model (VoxCeleb)", "Apache-2.0"},
        {"sherpa-onnx", "Apache-2.0"},
        {"ONNX Runtime", "MIT"},
        {"OpenAI Whisper (graphics-card builds)", "MIT"},
    };
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(l[i]["name"], want[i].first);
        EXPECT_EQ(l[i]["license"], want[i].second);
        EXPECT_FALSE(l[i]["note"].get<std::string>().empty());
    }
    EXPECT_EQ(call("model_licenses").json_text.rfind(R"([{"name":)", 0), 0u);
}

TEST_F(ModelsCommands, SetCardStoresTheChoiceAsSent) {
    Json a = value("gpu_set_card", {{"luid", "not hex"}, {"name", "Fabrikam 7000"}});
    EXPECT_EQ(a["speech"]["gpu_card"], (Json{{"luid", "not hex"}, {"name", "Fabrikam 7000"}}));
    EXPECT_EQ(saved()["speech"]["gpu_card"], (Json{{"luid", "not hex"}, {"name", "Fabrikam 7000"}}));
    EXPECT_EQ(applied, 1);
    EXPECT_NE(call("gpu_set_card", {{"luid", 5}, {"name", "x"}}).error_text().find("invalid args `luid`"),
              std::string::npos);
}

TEST_F(ModelsCommands, DeletingTheRuntimeForgetsItAndSendsFiveStates) {
    stdfs::create_directories(local::gpu::runtime_dir());
    ASSERT_TRUE(fs::write_file(local::gpu::runtime_dir() / "lib.so", "x"));
    EXPECT_EQ(call("gpu_delete_runtime").json_text, "null");
    EXPECT_FALSE(stdfs::exists(local::gpu::runtime_dir()));
    const std::vector<std::string> five = {"gpu-runtime", "local-model whisper-large-v3", "local-model whisper-turbo",
                                           "local-model whisper-medium", "local-model whisper-small"};
    EXPECT_EQ(Events::get().take(), five);
    Events::get().clear();
    EXPECT_EQ(call("gpu_delete_runtime").json_text, "null") << "never downloaded";
    EXPECT_EQ(Events::get().take(), five);
}

TEST_F(ModelsCommands, TheModelsScreen) {
    Json v = value("local_models", {{"fresh", false}});
    ASSERT_EQ(v["models"].size(), local::catalogue().size());
    EXPECT_EQ(v["models"][0]["id"], "parakeet-v2");
    EXPECT_EQ(v["models"][0].size(), 27u);
    EXPECT_EQ(v["folder"], models.path().string());
    EXPECT_TRUE(v["free"].is_number());
    EXPECT_EQ(v["gpus"], Json::array());
    EXPECT_EQ(v["gpu"]["supported"], false);
    EXPECT_EQ(v["gpu"]["card"], nullptr);
    EXPECT_EQ(v["gpu"]["runtime"]["state"], "none");
    EXPECT_EQ(call("local_models", {{"fresh", "true"}}).error_text().rfind("invalid args `fresh`", 0), 0u);

    // The key order of the answer and of the card section.
    Answer raw = call("local_models", {{"fresh", false}});
    EXPECT_EQ(raw.json_text.rfind(R"({"models":[{"id":"parakeet-v2","provider":)", 0), 0u);
    EXPECT_NE(raw.json_text.find(R"("gpu":{"enabled":true,"supported":false,"cards":[],"card":null,"memory":0,)"
                                 R"("shared":false,"runtime":{"state":"none",)"),
              std::string::npos);

    // A missing models folder: its parent's free space.
    testkit::ScopedEnv gone{"MONDREL_MODELS_DIR", (models.path() / "a" / "b").string()};
    EXPECT_TRUE(value("local_models", {{"fresh", false}})["free"].is_number());
}

TEST_F(ModelsCommands, TheCardSection) {
    auto basic = card("Microsoft Basic Render Driver", 1, 0, 0);
    basic.vendor = 0x1414;
    cards->cards = {basic};
    json::OJson g = commands_local::gpu_section(true);
    EXPECT_EQ(g["cards"].size(), 0u);
    EXPECT_EQ(g["supported"], false);

    cards->cards = {basic, card("Old Card", 0x1a2b, 1, 4ull << 30, false), card("Tiny", 0x10, 2, 512ull << 20, true, true),
                    card("Big", 0x11, 3, 2ull << 30, true, true)};
    g = commands_local::gpu_section(false);
    EXPECT_EQ(g["cards"].size(), 0u) << "the list is kept for 60 s";
    clock.advance(59s);
    EXPECT_EQ(commands_local::gpu_section(false)["cards"].size(), 0u);
    g = commands_local::gpu_section(true);
    ASSERT_EQ(g["cards"].size(), 3u);
    EXPECT_EQ(json::write(g["cards"][0]),
              R"({"id":"1a2b","name":"Old Card","memory":4294967296,"shared":false,"usable":false,)"
              R"("problem":"The driver is too old for DirectX 12. Update the graphics driver.","used":false})");
    EXPECT_EQ(g["cards"][1]["shared"], true);
    EXPECT_EQ(g["cards"][2]["shared"], false);
    EXPECT_EQ(g["card"], "Big");
    EXPECT_EQ(g["cards"][2]["used"], true);
    EXPECT_EQ(g["supported"], true);
    Json v = value("local_models", {{"fresh", false}});
    EXPECT_EQ(v["gpus"], (Json{"Tiny", "Big"}));

    // A preferred card that is gone: the best one is used.
    local::gpu::set_card(local::gpu::CardChoice{"Gone", 7});
    EXPECT_EQ(commands_local::gpu_section(false)["card"], "Big");
    local::gpu::set_card(local::gpu::CardChoice{"Tiny", 0x10});
    EXPECT_EQ(commands_local::gpu_section(false)["card"], "Tiny");

    local::gpu::note_failure("bad result: empty text");
    EXPECT_EQ(commands_local::gpu_section(false)["notice"], "Graphics card gave a bad result, used the processor");
    local::gpu::set_enabled(false);
    EXPECT_EQ(commands_local::gpu_section(false)["notice"], nullptr);
}

}  // namespace
