#include "local_provider/provider.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>
#include <set>

#include "audio/dsp.hpp"
#include "audio/ogg.hpp"
#include "audio/opus.hpp"
#include "core/log.hpp"
#include "local/engine.hpp"
#include "local/speech_fixture.hpp"
#include "net/runtime.hpp"
#include "settings/settings.hpp"

using namespace mondrel;
using namespace mondrel::local;
using mondrel::speech_test::ModelsFolder;

namespace {

GpuCard named_card(const char* name) {
    GpuCard c;
    c.name = name;
    return c;
}

std::string file_bytes(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string as_string(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::vector<uint8_t> opus_head(int channels) {
    std::vector<uint8_t> h = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, static_cast<uint8_t>(channels),
                              0x38, 0x01, 0x80, 0x3e, 0, 0, 0, 0, 0};
    return h;
}

std::string ogg_of(const std::vector<std::vector<uint8_t>>& packets) {
    audio::ogg::PageWriter w(1234);
    for (size_t i = 0; i < packets.size(); ++i) w.add_packet(packets[i], 0, i == 0, i + 1 == packets.size());
    return as_string(w.close_page());
}

stt::SttOutcome ask(const LocalProvider& p, std::string bytes, std::string mime) {
    net::Client client;
    stt::AudioClip clip{std::move(bytes), std::move(mime), "audio"};
    auto r = net::shared_runtime().block_on(p.transcribe(client, "", std::move(clip), stt::SttOptions{}));
    if (!r) return stt::SttError::local("runtime: " + r.error().message);
    return std::move(*r);
}

// Names of files in the temporary folders that look like clip files.
std::set<std::string> temp_clips() {
    std::set<std::string> out;
    for (const char* dir : {static_cast<const char*>("/tmp"), static_cast<const char*>(std::getenv("TMPDIR")),
                            static_cast<const char*>(std::getenv("XDG_RUNTIME_DIR"))}) {
        if (!dir) continue;
        std::error_code ec;
        for (auto it = stdfs::directory_iterator(dir, ec); !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (name.rfind("qvr-clip-", 0) == 0) out.insert(it->path().string());
        }
    }
    return out;
}

class ProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_seams({});
        models.install("transducer", "parakeet-v2");
        models.support();
    }
    void TearDown() override { set_seams({}); }
    ModelsFolder models;
    LocalProvider provider{"local:parakeet-v2", *find_model("parakeet-v2")};
};

TEST_F(ProviderTest, AWavClipGivesTextFromTheLocalModel) {
    auto r = ask(provider, file_bytes(speech_test::audio() / "speech.wav"), "audio/wav");
    ASSERT_TRUE(r.ok()) << r.error().log_form();
    EXPECT_EQ(r->provider, "local:parakeet-v2");
    EXPECT_EQ(r->model, "parakeet-v2");
    EXPECT_FALSE(r->text.empty());
    EXPECT_EQ(provider.name(), "local:parakeet-v2");
}

TEST_F(ProviderTest, AnOggOpusClipIsDecodedInMemory) {
    auto samples = speech_test::read_wav(speech_test::audio() / "speech.wav");
    auto ogg = audio::opus::encode_take(samples);
    ASSERT_TRUE(ogg.ok());
    // A link planted where a predictable temporary clip file would go must stay untouched.
    testkit::TempDir victim;
    stdfs::path target = victim / "precious.txt";
    testkit::write_text(target, "keep me");
    stdfs::path planted = stdfs::temp_directory_path() / ("qvr-clip-" + std::to_string(getpid()) + "-0.ogg");
    std::error_code ec;
    stdfs::remove(planted, ec);
    stdfs::create_symlink(target, planted);
    auto before = temp_clips();

    auto r = ask(provider, as_string(*ogg), "audio/ogg");
    ASSERT_TRUE(r.ok()) << r.error().log_form();
    EXPECT_FALSE(r->text.empty());
    EXPECT_EQ(temp_clips(), before);
    EXPECT_EQ(testkit::read_text(target), "keep me");
    stdfs::remove(planted);
}

TEST_F(ProviderTest, DamagedClipsAnswerWithTheirSentence) {
    std::string headers_only = ogg_of({opus_head(1), audio::opus::tags_header()});
    auto take = audio::opus::encode_take(std::vector<float>(16000, 0.1f));
    ASSERT_TRUE(take.ok());
    std::string cut = as_string(*take).substr(0, take->size() - 20);
    struct Case {
        const char* name;
        std::string bytes;
        const char* mime;
        const char* want;  // nullptr: the empty text
    };
    const Case cases[] = {
        {"tags first", ogg_of({audio::opus::tags_header()}), "audio/ogg", "Not an Opus file"},
        {"three channels", ogg_of({opus_head(3), audio::opus::tags_header()}), "audio/ogg", "3 channels"},
        {"headers only", headers_only, "audio/ogg", nullptr},
        {"no packet", "", "audio/ogg", "Empty audio file"},
        {"cut short", cut, "audio/ogg", "I/O error"},
        {"bad WAV", "RIFF1234WAVEjunk", "audio/wav", "unreadable audio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_cache();
        auto r = ask(provider, c.bytes, c.mime);
        if (c.want) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), stt::SttError::local(c.want));
        } else {
            ASSERT_TRUE(r.ok()) << r.error().log_form();
            EXPECT_EQ(r->text, "");
            EXPECT_EQ(cached_keys(), std::vector<std::string>{"parakeet-v2||cpu"});  // the engine was loaded
        }
    }
}

TEST_F(ProviderTest, ADroppedRequestsJobRunsToItsEnd) {
    std::promise<void> entered, release, finished;
    struct Held : LocalEngine {
        std::promise<void>* entered;
        std::promise<void>* finished;
        std::shared_future<void> release;
        Result<std::string> transcribe(std::span<const float>) override {
            entered->set_value();
            release.wait_for(std::chrono::seconds(20));
            finished->set_value();
            return std::string("late");
        }
        bool uses_card() const override { return false; }
    };
    auto engine_ = std::make_shared<Held>();
    engine_->entered = &entered;
    engine_->finished = &finished;
    engine_->release = release.get_future().share();
    EngineSeams s;
    s.load_cpu = [&](const ModelFiles&, unsigned, std::optional<std::string>) -> Result<EnginePtr> {
        return EnginePtr(engine_);
    };
    set_seams(s);
    net::Client client;
    auto h = net::shared_runtime().start(
        provider.transcribe(client, "", {file_bytes(speech_test::audio() / "clip10.wav"), "audio/wav", "a"}, {}));
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    h.cancel();  // the caller stops waiting
    release.set_value();
    EXPECT_EQ(finished.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

TEST(LocalRegistration, LocalIdsBecomeLocalProviders) {
    register_provider();
    auto p = stt::provider_for("local:whisper-small", {});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name(), "local:whisper-small");
    EXPECT_NE(dynamic_cast<const LocalProvider*>(p.get()), nullptr);
}

TEST(BuiltinClip, IsA2_9SecondWavOf46400Samples) {
    auto clip = builtin_clip();
    EXPECT_EQ(clip.size(), 92846u);
    auto wav = audio::dsp::parse_wav(clip);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->rate, 16000u);
    EXPECT_EQ(wav->samples.size(), 46400u);
}

// --- warm-up -----------------------------------------------------------------------------------

struct CardEngine : LocalEngine {
    std::mutex m;
    std::vector<size_t> runs;
    Result<std::string> transcribe(std::span<const float> s) override {
        std::lock_guard lk(m);
        runs.push_back(s.size());
        return std::string("ok");
    }
    bool uses_card() const override { return true; }
};

class WarmUpTest : public ::testing::Test {
protected:
    void TearDown() override { set_seams({}); }
};

TEST_F(WarmUpTest, AModelThatIsNotDownloadedStartsNothingAndLogsNothing) {
    ModelsFolder mf;
    log::Capture cap;
    std::thread t = stt::local::warm_up_thread("parakeet-v2", std::nullopt);
    EXPECT_FALSE(t.joinable());
    t = stt::local::warm_up_thread("no-such-model", std::nullopt);
    EXPECT_FALSE(t.joinable());
    EXPECT_TRUE(cap.lines().empty());
    stt::local::warm_up("parakeet-v2", std::nullopt);
    EXPECT_TRUE(cap.lines().empty());
}

TEST_F(WarmUpTest, AProcessorModelIsCachedWithoutATrialRun) {
    ModelsFolder mf;
    mf.install("transducer", "parakeet-v2");
    mf.support();
    set_seams({});
    std::thread t = stt::local::warm_up_thread("parakeet-v2", "de");
    ASSERT_TRUE(t.joinable());
    t.join();
    EXPECT_EQ(cached_keys(), std::vector<std::string>{"parakeet-v2||cpu"});
}

TEST_F(WarmUpTest, ACardEngineGetsOneRunOnTheBuiltInClip) {
    ModelsFolder mf;
    mf.install("whisper", "whisper-small");
    mf.support();
    auto card = std::make_shared<CardEngine>();
    EngineSeams s;
    s.plan = [](const ModelInfo&) -> Result<EnginePlan> { return EnginePlan{EnginePlan::Device::Gpu, named_card("Card")}; };
    s.open_gpu = [card](const ModelInfo&, const GpuCard&, const stdfs::path&, std::optional<std::string>) {
        return Result<EnginePtr>(EnginePtr(card));
    };
    set_seams(s);
    std::thread t = stt::local::warm_up_thread("whisper-small", std::nullopt);
    ASSERT_TRUE(t.joinable());
    t.join();
    EXPECT_EQ(card->runs, std::vector<size_t>{46400});
}

TEST_F(WarmUpTest, AFailedPreloadIsLogged) {
    ModelsFolder mf;
    mf.install("transducer", "parakeet-v2");
    mf.support();
    stdfs::remove(model_dir("parakeet-v2") / "tokens.txt");
    set_seams({});
    log::Capture cap;
    std::thread t = stt::local::warm_up_thread("parakeet-v2", std::nullopt);
    ASSERT_TRUE(t.joinable());
    t.join();
    EXPECT_TRUE(cap.contains("model parakeet-v2: preload failed: The model's files are missing; download it again"));
}

}  // namespace
