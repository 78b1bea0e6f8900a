#include "local/models.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "core/json.hpp"
#include "local/digest.hpp"
#include "local/gpu/runtime.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel::local;
using mondrel::testkit::ScopedEnv;
using mondrel::testkit::TempDir;
using mondrel::testkit::write_text;
namespace stdfs = std::filesystem;

namespace {

const char* kVerified = "{\n  \"verified\": true,\n  \"speed_ms\": null,\n  \"clip_ms\": null,\n  \"device\": null\n}";

struct ModelsFolder {
    TempDir dir;
    ScopedEnv env{"MONDREL_MODELS_DIR", dir.path().string()};
    void verify(const std::string& folder, const std::string& text = kVerified) {
        stdfs::create_directories(dir / folder);
        write_text(dir / folder / "qvr.json", text);
    }
};

uint64_t total(const std::vector<ModelFile>& files) {
    return std::accumulate(files.begin(), files.end(), uint64_t{0}, [](uint64_t a, const ModelFile& f) { return a + f.size; });
}

bool under(const stdfs::path& root, const stdfs::path& p) {
    auto r = root.lexically_normal().string(), s = p.lexically_normal().string();
    return s.rfind(r + "/", 0) == 0;
}

}  // namespace

TEST(ModelsFolder, EveryPathLiesUnderTheModelsFolder) {
    ModelsFolder mf;
    EXPECT_EQ(models_dir(), mf.dir.path());
    for (auto p : {model_dir("whisper-tiny"), gpu::variant_dir("whisper-small"), support_dir(), voice_dir(), gpu::runtime_dir()}) {
        EXPECT_TRUE(under(mf.dir.path(), p)) << p;
    }
    EXPECT_EQ(model_dir("whisper-tiny"), mf.dir / "whisper-tiny");
    EXPECT_EQ(gpu::variant_dir("whisper-small"), mf.dir / "whisper-small.gpu");
    EXPECT_EQ(support_dir(), mf.dir / "support");
    EXPECT_EQ(voice_dir(), mf.dir / "voice");
    EXPECT_EQ(gpu::runtime_dir(), mf.dir / "graphics-runtime");
}

TEST(ModelsFolder, WithoutTheOverrideItLivesInTheUsersDataFolderNeverInTmp) {
    ScopedEnv a("MONDREL_MODELS_DIR", std::nullopt);
    {
        ScopedEnv x("XDG_DATA_HOME", "/srv/data");
        EXPECT_EQ(models_dir(), stdfs::path("/srv/data/Quevra Voice/models"));
    }
    {
        ScopedEnv x("XDG_DATA_HOME", "relative/data");
        ScopedEnv h("HOME", "/home/ann");
        EXPECT_EQ(models_dir(), stdfs::path("/home/ann/.local/share/Quevra Voice/models"));
    }
    {
        ScopedEnv x("XDG_DATA_HOME", std::nullopt);
        ScopedEnv h("HOME", std::nullopt);
        ScopedEnv t("TMPDIR", "/tmp");
        auto p = models_dir().string();
        EXPECT_EQ(p.find("/tmp"), std::string::npos) << p;
        EXPECT_NE(p.find(".local/share/Quevra Voice/models"), std::string::npos) << p;
    }
}

TEST(Manifest, OnlyABooleanTrueVerifies) {
    struct Case {
        const char* text;
        bool verified;
    };
    const Case cases[] = {
        {kVerified, true},
        {R"({"verified": true, "extra": 1})", true},
        {R"({"extra": [1, 2], "verified": true, "speed_ms": 5})", true},
        {R"({"verified": "yes"})", false},
        {R"({"verified": 1})", false},
        {R"({"verified": true, "speed_ms": -1})", false},
        {R"({"verified": true, "speed_ms": 1.5})", false},
        {R"({"verified": true, "device": 3})", false},
        {R"({"verified": true, "verified": true})", false},
        {R"({"verified": false})", false},
        {R"({})", false},
        {R"([true])", false},
        {"{\n  \"verified\": true,\n  \"speed", false},
        {"", false},
        {"{\"verified\": true, \"device\": \"\xff\"}", false},
        {"not json", false},
    };
    for (const auto& c : cases) {
        ModelsFolder mf;
        mf.verify("whisper-tiny", c.text);
        EXPECT_EQ(is_installed("whisper-tiny"), c.verified) << c.text;
        EXPECT_EQ(read_manifest(model_dir("whisper-tiny")).verified, c.verified) << c.text;
    }
    ModelsFolder none;
    EXPECT_FALSE(is_installed("whisper-tiny"));
    EXPECT_EQ(read_manifest(model_dir("whisper-tiny")), ModelManifest{});
}

TEST(Manifest, WriteGivesTheExactTextAndReadsBack) {
    ModelsFolder mf;
    stdfs::create_directories(mf.dir / "m");
    ASSERT_TRUE(write_manifest(mf.dir / "m", ModelManifest{true, std::nullopt, std::nullopt, std::nullopt}).ok());
    EXPECT_EQ(mondrel::testkit::read_text(mf.dir / "m" / "qvr.json"), kVerified);
    EXPECT_FALSE(stdfs::exists(mf.dir / "m" / "qvr.json.tmp"));

    ModelManifest full{true, 812u, 2900u, std::string("Card \"A\"")};
    ASSERT_TRUE(write_manifest(mf.dir / "m", full).ok());
    EXPECT_EQ(mondrel::testkit::read_text(mf.dir / "m" / "qvr.json"),
              "{\n  \"verified\": true,\n  \"speed_ms\": 812,\n  \"clip_ms\": 2900,\n  \"device\": \"Card \\\"A\\\"\"\n}");
    EXPECT_EQ(read_manifest(mf.dir / "m"), full);

    EXPECT_FALSE(write_manifest(mf.dir / "missing", full).ok());
}

TEST(Manifest, TheRuntimeManifestKeepsItsTwoKeys) {
    ModelsFolder mf;
    stdfs::create_directories(gpu::runtime_dir());
    ASSERT_TRUE(write_runtime_manifest(gpu::runtime_dir(), RuntimeManifest{true, "1.24.4"}).ok());
    EXPECT_EQ(mondrel::testkit::read_text(gpu::runtime_dir() / "qvr.json"), "{\n  \"verified\": true,\n  \"version\": \"1.24.4\"\n}");
    EXPECT_EQ(read_runtime_manifest(gpu::runtime_dir()), (RuntimeManifest{true, "1.24.4"}));
    write_text(gpu::runtime_dir() / "qvr.json", R"({"version": 1, "verified": true})");
    EXPECT_FALSE(read_runtime_manifest(gpu::runtime_dir()).verified);
}

TEST(Catalogue, EntriesFilesAndTotalsMatchTheTables) {
    const char* ids[] = {"parakeet-v2", "whisper-small.en", "whisper-base.en", "whisper-tiny.en", "parakeet-v3", "whisper-large-v3",
                         "whisper-turbo", "whisper-medium", "whisper-small", "whisper-base", "whisper-tiny"};
    const char* labels[] = {"Parakeet V2", "Whisper Small (English)", "Whisper Base (English)", "Whisper Tiny (English)",
                            "Parakeet V3", "Whisper Large v3", "Whisper Large v3 Turbo", "Whisper Medium", "Whisper Small",
                            "Whisper Base", "Whisper Tiny"};
    const uint64_t totals[] = {661190513, 375501079, 160626066, 103627191, 670478772, 0, 0, 0, 375485327, 160609290, 103609903};
    ASSERT_EQ(catalogue().size(), 11u);
    for (size_t i = 0; i < 11; ++i) {
        const auto& m = catalogue()[i];
        EXPECT_EQ(m.id, ids[i]);
        EXPECT_EQ(model_label(m), labels[i]);
        EXPECT_EQ(total(m.files), totals[i]) << m.id;
        EXPECT_EQ(find_model(ids[i]), &m);
    }
    const char* gids[] = {"whisper-small", "whisper-medium", "whisper-turbo", "whisper-large-v3"};
    const uint64_t gtotals[] = {766497245, 2346011096, 1938603389, 4696494117};
    const uint64_t vram[] = {1536, 3686, 2765, 6349};
    ASSERT_EQ(gpu::variants().size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(gpu::variants()[i].id, gids[i]);
        EXPECT_EQ(total(gpu::variants()[i].files), gtotals[i]);
        EXPECT_EQ(gpu::variants()[i].vram_mb, vram[i]);
        EXPECT_EQ(gpu::find_variant(gids[i]), &gpu::variants()[i]);
    }
    EXPECT_EQ(support_files()[0].file.size + support_files()[1].file.size, kSupportBytes);
    EXPECT_EQ(find_model("Whisper-Tiny"), nullptr);
    EXPECT_EQ(find_model("voice"), nullptr);
    EXPECT_EQ(gpu::find_variant("whisper-base"), nullptr);
    EXPECT_EQ(gpu::find_variant("WHISPER-SMALL"), nullptr);
}

TEST(Catalogue, GraphicsOnlyModelsAreNeverInstalledForTheProcessor) {
    ModelsFolder mf;
    mf.verify("whisper-medium");
    mf.verify("whisper-base.gpu");
    mf.verify("support");
    EXPECT_FALSE(is_installed("whisper-medium"));
    EXPECT_FALSE(gpu::variant_installed("whisper-medium"));
    EXPECT_FALSE(gpu::variant_installed("whisper-base"));
    mf.verify("whisper-medium.gpu");
    EXPECT_TRUE(gpu::variant_installed("whisper-medium"));
    EXPECT_TRUE(is_usable("whisper-medium"));
    // Usable, but never picked for a language.
    EXPECT_EQ(pick_for_language("de"), nullptr);
    EXPECT_EQ(pick_for_language("en"), nullptr);
}

TEST(Catalogue, PickForLanguage) {
    struct Case {
        std::vector<std::string> installed;
        bool support;
        const char* language;
        const char* expected;  // nullptr: none
    };
    const Case cases[] = {
        {{"whisper-tiny"}, true, "de", "whisper-tiny"},
        {{"whisper-tiny"}, true, "en", "whisper-tiny"},
        {{"whisper-tiny", "parakeet-v3"}, true, "de", "parakeet-v3"},
        {{"whisper-tiny", "parakeet-v3"}, true, "en", "parakeet-v3"},
        {{"parakeet-v2", "parakeet-v3"}, true, "en", "parakeet-v2"},
        {{"parakeet-v2", "parakeet-v3"}, true, "fr", "parakeet-v3"},
        {{"parakeet-v2", "parakeet-v3"}, true, "", "parakeet-v2"},
        {{"parakeet-v2", "parakeet-v3"}, true, "auto", "parakeet-v2"},
        {{"parakeet-v2", "parakeet-v3"}, true, "EN", "parakeet-v3"},
        {{"parakeet-v2"}, true, "EN", nullptr},
        {{"whisper-tiny.en", "whisper-base"}, true, "en", "whisper-base"},
        {{"parakeet-v2", "parakeet-v3"}, false, "en", nullptr},
        {{"whisper-small.gpu"}, true, "de", "whisper-small"},
    };
    for (const auto& c : cases) {
        ModelsFolder mf;
        for (const auto& id : c.installed) mf.verify(id);
        if (c.support) mf.verify("support");
        const ModelInfo* got = pick_for_language(c.language);
        if (!c.expected) {
            EXPECT_EQ(got, nullptr) << c.language;
        } else {
            ASSERT_NE(got, nullptr) << c.language;
            EXPECT_EQ(got->id, c.expected) << c.language;
        }
    }
}

TEST(Catalogue, ModelFilesByRole) {
    stdfs::path dir = "/m/whisper-small.en";
    auto w = model_files(dir, *find_model("whisper-small.en"));
    EXPECT_EQ(w.encoder, dir / "small.en-encoder.int8.onnx");
    EXPECT_EQ(w.decoder, dir / "small.en-decoder.int8.onnx");
    EXPECT_EQ(w.tokens, dir / "small.en-tokens.txt");
    EXPECT_FALSE(w.joiner);
    EXPECT_TRUE(w.whisper);
    EXPECT_TRUE(w.english_only);

    auto p = model_files("/m/p", *find_model("parakeet-v3"));
    EXPECT_EQ(p.joiner, stdfs::path("/m/p/joiner.int8.onnx"));
    EXPECT_FALSE(p.whisper);
    EXPECT_FALSE(p.english_only);

    // An entry without processor files names each role by its suffix.
    auto g = model_files("/m/g", *find_model("whisper-turbo"));
    EXPECT_EQ(g.encoder, stdfs::path("/m/g/encoder.int8.onnx"));
    EXPECT_EQ(g.tokens, stdfs::path("/m/g/tokens.txt"));
}

namespace mondrel::embedded {
std::string_view model_sources_json();
}

namespace {

using mondrel::json::Json;

// The built-in sources text with one change.
std::string sources_with(const std::function<void(Json&)>& change) {
    auto doc = mondrel::json::parse(mondrel::embedded::model_sources_json());
    EXPECT_TRUE(doc.ok());
    Json j = *doc;
    change(j);
    return mondrel::json::write(j, 2);
}

}  // namespace

TEST(ModelSources, TheBuiltInFileFeedsTheCatalogueTheSupportFilesAndTheRuntime) {
    const ModelSources& s = model_sources();
    ASSERT_TRUE(parse_model_sources(mondrel::embedded::model_sources_json()).ok());
    for (size_t i = 0; i < catalogue().size(); ++i) {
        EXPECT_EQ(catalogue()[i].repo, s.hub_account + "/" + s.models[i].repo);
        EXPECT_EQ(catalogue()[i].revision, s.models[i].revision);
    }
    EXPECT_EQ(catalogue()[0].repo, s.hub_account + "/sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8");
    EXPECT_EQ(support_files()[0].repo, s.hub_account + "/vad");
    EXPECT_EQ(support_files()[0].file.name, "silero_vad_v5.onnx");
    EXPECT_EQ(support_files()[1].repo, s.hub_account + "/speaker-embedding-models");
    EXPECT_EQ(support_files()[1].file.name, "3dspeaker_speech_campplus_sv_en_voxceleb_16k.onnx");
    EXPECT_EQ(gpu::variants()[1].repo, "onnx-community/whisper-medium-ONNX");
    EXPECT_EQ(gpu::variants()[1].files[0].name, "onnx/encoder_model_fp16.onnx");
    EXPECT_EQ(s.voice_label, "voice-model-1");
    EXPECT_EQ(s.voice_model.name, kVoiceModelName);
    EXPECT_EQ(s.voice_model.size, kVoiceModelSize);
    auto rt = gpu::runtime::table();
    EXPECT_EQ(rt->package, s.runtime_package.name);
    EXPECT_EQ(rt->version, s.runtime_version);
    ASSERT_EQ(rt->members.size(), s.runtime_members.size());
    EXPECT_EQ(rt->members[0].file, "libonnxruntime.so");
    EXPECT_EQ(gpu::runtime::has_digests(*rt), mondrel::local::is_sha256_text(s.runtime_package.sha256));
}

TEST(ModelSources, AFilledFileIsReadAsItStands) {
    const std::string digest(64, 'c'), rev(40, 'd');
    auto text = sources_with([&](Json& j) {
        j["hub_account"] = "invented-account";
        j["models"][10]["revision"] = rev;
        j["models"][10]["files"][1]["sha256"] = digest;
        j["card_builds"][3]["revision"] = rev;
        j["card_builds"][3]["files"][5]["sha256"] = digest;
        j["graphics_runtime"]["members"][1]["size"] = 1234;
    });
    auto s = parse_model_sources(text);
    ASSERT_TRUE(s.ok()) << s.error().message;
    EXPECT_EQ(s->hub_account, "invented-account");
    EXPECT_EQ(s->models[10].id, "whisper-tiny");
    EXPECT_EQ(s->models[10].revision, rev);
    EXPECT_EQ(s->models[10].files[1].name, "tiny-decoder.int8.onnx");
    EXPECT_EQ(s->models[10].files[1].sha256, digest);
    EXPECT_EQ(s->models[10].files[1].size, 89855401u);
    EXPECT_EQ(s->card_builds[3].files[5].sha256, digest);
    EXPECT_EQ(s->runtime_members[1].size, 1234u);
}

TEST(ModelSources, ADamagedFileIsRefusedWithTheFaultNamed) {
    struct Case {
        std::function<void(Json&)> change;
        const char* fault;
    };
    const Case cases[] = {
        {[](Json& j) { j["models"][0]["files"][0]["sha256"] = std::string(64, 'A'); },
         "models[0].files[0].sha256: not empty and not 64 lower-case hex digits"},
        {[](Json& j) { j["models"][0]["files"][0]["name"] = "../x"; },
         "models[0].files[0].name: not a relative file name: ../x"},
        {[](Json& j) { j["card_builds"][0]["files"][0]["name"] = "onnx//x"; }, "card_builds[0].files[0].name"},
        {[](Json& j) { j["graphics_runtime"]["members"][0]["name"] = "/usr/lib/x.so"; },
         "graphics_runtime.members[0].name: not a relative file name"},
        {[](Json& j) { j["support"][1]["revision"] = std::string(39, 'a'); },
         "support[1].revision: not empty and not 40 lower-case hex digits"},
        {[](Json& j) { j["card_builds"][2]["repo"] = "whisper-large-v3-turbo"; }, "card_builds[2].repo"},
        {[](Json& j) { j["models"][3]["repo"] = "a/b"; }, "models[3].repo"},
        {[](Json& j) { j["models"][2]["files"][0]["size"] = -5; }, "models[2].files[0].size"},
        {[](Json& j) { j["models"][0]["mirror"] = "x"; }, "models[0]: unknown key `mirror`"},
        {[](Json& j) { j["models"].erase(4); }, "models: not the catalogue's 11 entries"},
        {[](Json& j) { std::swap(j["models"][1], j["models"][2]); }, "models[1].id: expected whisper-small.en"},
        {[](Json& j) { j["models"][5]["files"] = j["models"][0]["files"]; },
         "models[5].files: a graphics-card model has no processor files"},
        {[](Json& j) { j["speaker_model"]["file"]["size"] = 1; }, "speaker_model.file: not qvr-voice-ecapa-1.onnx"},
        {[](Json& j) { j["card_builds"][0]["files"][0]["sha256"] = std::string(64, 'a'); },
         "card_builds[0].revision: empty while its files have digests"},
        {[](Json& j) {
             j["hub_account"] = "";
             j["support"][0]["revision"] = std::string(40, 'a');
         },
         "hub_account: empty while repositories under it are pinned"},
    };
    for (const auto& c : cases) {
        auto s = parse_model_sources(sources_with(c.change));
        ASSERT_FALSE(s.ok()) << c.fault;
        EXPECT_NE(s.error().message.find(c.fault), std::string::npos) << s.error().message;
    }
    EXPECT_FALSE(parse_model_sources(R"({"hub_account": "", "hub_account": ""})").ok());
}
