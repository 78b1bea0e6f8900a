#include "core/installed.hpp"
#include "stt/routing.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "keys/keys.hpp"
#include "local/models.hpp"
#include "net/fake_server.hpp"
#include "net/runtime.hpp"
#include "platform/secrets.hpp"
#include "settings/settings.hpp"
#include "stt/health.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/fakes/secret_store.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::stt;
using namespace std::chrono_literals;
using dictation::PillError;
using dictation::Transcription;
using testnet::FakeServer;
using testnet::Reply;

namespace {

// Accepts connections and closes them at once: every request to it fails as a network error.
class ClosingServer {
public:
    ClosingServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            ADD_FAILURE() << "closing server did not start";
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) return;
                ++accepted_;
                ::close(c);
            }
        });
    }
    ~ClosingServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int accepted() const { return accepted_.load(); }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

// Stands in for the local recogniser: answers from a script, counts its calls.
struct LocalScript {
    std::mutex m;
    std::deque<SttOutcome> queue;
    SttOutcome fallback = SttResult{"from this pc", "", "", 0};
    std::vector<std::string> calls;

    SttOutcome next(const std::string& id) {
        std::lock_guard lk(m);
        calls.push_back(id);
        SttOutcome out = fallback;
        if (!queue.empty()) {
            out = queue.front();
            queue.pop_front();
        }
        if (out) out.value().provider = id;
        return out;
    }
    size_t count() {
        std::lock_guard lk(m);
        return calls.size();
    }
};

class FakeLocal final : public SpeechProvider {
public:
    FakeLocal(std::string id, LocalScript* script) : id_(std::move(id)), script_(script) {}
    std::string name() const override { return id_; }
    net::Op<SttOutcome> transcribe(const net::Client&, std::string, AudioClip, SttOptions) const override {
        std::string id = id_;
        LocalScript* s = script_;
        return net::Op<SttOutcome>([id, s](net::Runtime&, const net::CancelPtr&, net::Op<SttOutcome>::Done done) {
            done(s->next(id));
        });
    }
    net::Op<Unit> warm(const net::Client&, std::string) const override { return net::Op<Unit>::ready(Unit{}); }

private:
    std::string id_;
    LocalScript* script_;
};

enum class Groq { Answers, Busy503, Unreachable };

struct Fixture {
    FakeServer groq;
    ClosingServer unreachable;
    FakeServer deepgram;
    net::Runtime rt{"mondrel-net", 2};
    FakeClock clock;
    Installed<dictation::OfflineMemory> offline{&clock};
    Installed<llm::HealthList> health{&clock};
    DictationEngine engine{rt, clock};
    platform::FakeSecretStore store;
    Installed<keys::KeyStore> key_store{&store};
    testkit::TempDir models;
    testkit::ScopedEnv env{"MONDREL_MODELS_DIR", models.path().string()};
    LocalScript local;
    settings::Settings s = settings::Settings::defaults();

    Fixture() {
        set_local_factory([this](const std::string& id, const local::ModelInfo&) -> ProviderPtr {
            return std::make_shared<FakeLocal>(id, &local);
        });
        groq.set_default(Reply{200, {}, R"({"text":"from groq"})"});
        deepgram.set_default(Reply{200, {}, R"({"results":{"channels":[{"alternatives":[{"transcript":"from deepgram"}]}]}})"});
        set_groq(Groq::Answers);
        install("support");
    }
    ~Fixture() {
        set_local_factory(nullptr);
    }

    void set_groq(Groq g) {
        std::string host = g == Groq::Unreachable ? unreachable.url() : groq.url("");
        set_endpoints(Endpoints{host, "http://127.0.0.1:1", deepgram.url(""), "http://127.0.0.1:1"});
        if (g == Groq::Busy503) groq.set_default(Reply{503, {}, ""});
        if (g == Groq::Answers) groq.set_default(Reply{200, {}, R"({"text":"from groq"})"});
    }
    void install(const std::string& folder) {
        std::filesystem::create_directories(models / folder);
        testkit::write_text(models / folder / "qvr.json", "{\"verified\": true}");
    }
    void put_key(const std::string& id) { ASSERT_TRUE(keys::set(id, "key-" + id).ok()); }

    size_t groq_requests() { return groq.requests().size() + static_cast<size_t>(unreachable.accepted()); }

    Result<Transcription, PillError> take() {
        return dictation::transcribe(engine, s, {"Quevra"}, AudioClip{"RIFFtake", "audio/wav", "audio.wav"});
    }
};

std::vector<std::string> health_lines() {
    std::vector<std::string> out;
    for (const auto& h : llm::recent_provider_health()) {
        out.push_back(std::string(llm::kind_name(h.kind)) + "|" + h.provider + "|" + h.what + "|" +
                      h.answered_by.value_or("-"));
    }
    return out;
}

}  // namespace

TEST(Routing, PrimaryFallbackAndLocalInOrder) {
    struct Row {
        const char* label;
        std::string primary;
        std::optional<std::string> fallback;
        std::string language;
        std::vector<std::string> keys;       // ids with a stored key
        Groq groq;
        int deepgram_status;                 // 200: answers
        std::vector<std::string> installed;  // local model folders
        std::optional<std::string> local_error;
        // Expected.
        std::optional<std::string> answered;  // provider of the result; none: the pill error
        std::optional<std::string> fallback_from;
        bool offline;
        std::string pill;
        size_t groq_requests;
        size_t deepgram_requests;
        size_t local_calls;
        std::vector<std::string> health;
        std::vector<std::string> logs;
        std::vector<std::string> warm;  // touched
        std::vector<std::string> cold;  // not touched
    };
    const Row rows[] = {
        {"primary answers", "groq", "deepgram", "en", {"groq", "deepgram"}, Groq::Answers, 200, {"parakeet-v2"}, {},
         "groq", std::nullopt, false, "", 1, 0, 0, {}, {}, {"groq"}, {"deepgram", "local:parakeet-v2"}},
        {"network: no second cloud, local answers", "groq", "deepgram", "en", {"groq", "deepgram"}, Groq::Unreachable,
         200, {"parakeet-v2"}, {}, "local:parakeet-v2", "groq", true, "", 1, 0, 1,
         {"speech|groq|No internet|Parakeet V2 · Parakeet V2"}, {"groq failed: Network(\""},
         {"groq", "local:parakeet-v2"}, {"deepgram"}},
        {"503: the fallback answers", "groq", "deepgram", "en", {"groq", "deepgram"}, Groq::Busy503, 200,
         {"parakeet-v2"}, {}, "deepgram", "groq", false, "", 1, 1, 0, {"speech|groq|Groq error 503|Deepgram · Nova-3"},
         {"groq failed: Server(503)"}, {"groq", "deepgram"}, {"local:parakeet-v2"}},
        {"fallback equal to the primary", "groq", "groq", "en", {"groq"}, Groq::Busy503, 200, {}, {}, std::nullopt,
         std::nullopt, false, "Groq error 503", 1, 0, 0, {"speech|groq|Groq error 503|-"}, {"groq failed: Server(503)"},
         {"groq"}, {}},
        {"fallback without a key", "groq", "deepgram", "en", {"groq"}, Groq::Busy503, 200, {}, {}, std::nullopt,
         std::nullopt, false, "Groq error 503", 1, 0, 0, {"speech|groq|Groq error 503|-"}, {"groq failed: Server(503)"},
         {"groq"}, {"deepgram"}},
        {"primary without a key: the fallback answers", "groq", "deepgram", "en", {"deepgram"}, Groq::Answers, 200, {},
         {}, "deepgram", "groq", false, "", 0, 1, 0, {"speech|groq|Groq key missing|Deepgram · Nova-3"},
         {"groq failed: NoKey"}, {"deepgram"}, {"groq"}},
        {"primary without a key, nothing answers", "groq", std::nullopt, "en", {}, Groq::Answers, 200, {}, {},
         std::nullopt, std::nullopt, false, "Groq key missing", 0, 0, 0, {"speech|groq|Groq key missing|-"},
         {"groq failed: NoKey"}, {}, {"groq"}},
        {"local primary is also the local pick", "local:whisper-small", "deepgram", "de", {}, Groq::Answers, 200,
         {"whisper-small", "parakeet-v2"}, "engine failed", std::nullopt, std::nullopt, false,
         "Whisper Small couldn't run", 0, 0, 1, {"speech|local:whisper-small|Whisper Small couldn't run|-"},
         {"local:whisper-small failed: Local: engine failed"}, {"local:whisper-small"}, {"local:parakeet-v2"}},
        {"everything fails: the primary's sentence", "groq", "deepgram", "en", {"groq", "deepgram"}, Groq::Busy503, 500,
         {"parakeet-v2"}, "boom", std::nullopt, std::nullopt, false, "Groq error 503", 1, 1, 1,
         {"speech|groq|Groq error 503|-"},
         {"groq failed: Server(503)", "deepgram failed too: Server(500)", "local:parakeet-v2 failed too: Local: boom"},
         {"groq", "deepgram", "local:parakeet-v2"}, {}},
        {"deleted custom primary, unknown fallback", "custom-gone", "mystery", "en", {}, Groq::Answers, 200, {}, {},
         std::nullopt, std::nullopt, false, "custom-gone key missing", 0, 0, 0, {"speech|custom-gone|custom-gone key missing|-"},
         {"custom-gone failed: NoKey"}, {}, {"custom-gone", "mystery"}},
        {"unknown local primary", "local:x", std::nullopt, "en", {}, Groq::Answers, 200, {"parakeet-v2"}, {},
         "local:parakeet-v2", "local:x", false, "", 0, 0, 1, {"speech|local:x|local:x key missing|Parakeet V2 · Parakeet V2"},
         {"local:x failed: NoKey"}, {"local:parakeet-v2"}, {"local:x"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        Fixture f;
        f.s.speech.primary = row.primary;
        f.s.speech.fallback = row.fallback;
        f.s.dictation.language = row.language;
        for (const auto& k : row.keys) f.put_key(k);
        f.set_groq(row.groq);
        if (row.deepgram_status != 200) f.deepgram.set_default(Reply{row.deepgram_status, {}, ""});
        for (const auto& m : row.installed) f.install(m);
        if (row.local_error) f.local.fallback = SttError::local(*row.local_error);
        log::Capture cap;

        auto r = f.take();
        if (row.answered) {
            ASSERT_TRUE(r.ok()) << r.error().message;
            EXPECT_EQ(r->result.provider, *row.answered);
            EXPECT_EQ(r->fallback_from, row.fallback_from);
            EXPECT_EQ(r->answered_offline, row.offline);
        } else {
            ASSERT_FALSE(r.ok()) << r->result.provider;
            EXPECT_EQ(r.error(), (PillError{row.pill, "speech"}));
        }
        EXPECT_EQ(f.groq_requests(), row.groq_requests);
        EXPECT_EQ(f.deepgram.requests().size(), row.deepgram_requests);
        EXPECT_EQ(f.local.count(), row.local_calls);
        EXPECT_EQ(health_lines(), row.health);
        for (const auto& line : row.logs) EXPECT_TRUE(cap.contains(line)) << line;
        if (row.logs.empty()) {
            EXPECT_FALSE(cap.contains("failed: ")) << "unexpected failure lines";
        }
        for (const auto& id : row.warm) EXPECT_FALSE(f.engine.warmth.is_cold(id, 1)) << id;
        for (const auto& id : row.cold) EXPECT_TRUE(f.engine.warmth.is_cold(id, 1)) << id;
    }
}

TEST(Routing, OfflineFirstForThirtySecondsAfterANetworkFailure) {
    Fixture f;
    f.put_key("groq");
    f.put_key("deepgram");
    f.install("parakeet-v2");
    f.set_groq(Groq::Unreachable);
    log::Capture cap;

    auto t1 = f.take();
    ASSERT_TRUE(t1.ok());
    EXPECT_EQ(t1->fallback_from, "groq");
    EXPECT_TRUE(t1->answered_offline);
    EXPECT_EQ(f.groq_requests(), 1u);
    EXPECT_FALSE(cap.contains("still offline"));

    // 29.999 s later: straight to this PC, Groq is not asked.
    f.clock.advance(29'999ms);
    auto t2 = f.take();
    ASSERT_TRUE(t2.ok());
    EXPECT_EQ(*t2, (Transcription{SttResult{"from this pc", "local:parakeet-v2", "", 0}, "groq", true}));
    EXPECT_EQ(f.groq_requests(), 1u);
    EXPECT_EQ(f.local.count(), 2u);
    EXPECT_TRUE(cap.contains("still offline: answered on this PC"));

    // At 30 s the cloud is asked first again (and fails again, which renews the memory).
    f.clock.advance(1ms);
    ASSERT_TRUE(f.take().ok());
    EXPECT_EQ(f.groq_requests(), 2u);
    EXPECT_EQ(f.local.count(), 3u);

    // When the offline-first attempt fails, the local model is tried again after the primary.
    f.clock.advance(10s);
    f.local.queue = {SttError::local("first"), SttError::local("second")};
    auto t4 = f.take();
    ASSERT_FALSE(t4.ok());
    EXPECT_EQ(t4.error(), (PillError{"No internet", "speech"}));
    EXPECT_EQ(f.groq_requests(), 3u);
    EXPECT_EQ(f.local.count(), 5u);
    EXPECT_TRUE(cap.contains("local:parakeet-v2 failed too: Local: second"));

    // Once Groq answers, the memory is cleared at once: the next take asks Groq first.
    f.clock.advance(30s);
    f.set_groq(Groq::Answers);
    auto t5 = f.take();
    ASSERT_TRUE(t5.ok());
    EXPECT_EQ(t5->result.provider, "groq");
    EXPECT_EQ(t5->fallback_from, std::nullopt);
    ASSERT_TRUE(f.take().ok());
    EXPECT_EQ(f.groq.requests().size(), 2u);
    EXPECT_EQ(f.local.count(), 5u);
    // The health list still shows the last failure, not rescued.
    EXPECT_EQ(health_lines(), (std::vector<std::string>{"speech|groq|No internet|-"}));
}

TEST(Routing, AClockBeforeTheFailureCountsAsNoTimePassed) {
    Fixture f;
    f.put_key("groq");
    f.install("parakeet-v2");
    f.set_groq(Groq::Unreachable);
    f.clock.advance(100s);
    ASSERT_TRUE(f.take().ok());
    EXPECT_EQ(f.groq_requests(), 1u);

    f.clock.advance(-f.clock.elapsed());  // reads 0 s, before the failure at 100 s
    auto r = f.take();
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->answered_offline);
    EXPECT_EQ(f.groq_requests(), 1u);
    EXPECT_EQ(f.local.count(), 2u);
}

TEST(Routing, TranscribeWithSendsTheOptionsOfTheId) {
    Fixture f;
    f.put_key("deepgram");
    f.s.speech.providers["deepgram"] = settings::ProviderConfig{"nova-2"};
    f.s.dictation.language = "auto";
    f.s.speech.timeout_ms = 1500;
    auto r = dictation::transcribe_with(f.engine, f.s, {" a & b ", ""}, "deepgram",
                                        AudioClip{"bytes", "audio/ogg", "audio.ogg"});
    ASSERT_TRUE(r.ok()) << r.error().log_form();
    EXPECT_EQ(*r, (SttResult{"from deepgram", "deepgram", "nova-2", r->ms}));
    auto reqs = f.deepgram.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, "/v1/listen?model=nova-2&smart_format=true&detect_language=true&keyterm=a+%26+b");
    EXPECT_EQ(reqs[0].header("Authorization"), "Token key-deepgram");
    EXPECT_EQ(reqs[0].body, "bytes");
    EXPECT_FALSE(f.engine.warmth.is_cold("deepgram", 1));

    // A missing key or an unknown id: no request, no warmth.
    EXPECT_EQ(dictation::transcribe_with(f.engine, f.s, {}, "elevenlabs", AudioClip{}).error(), SttError::no_key());
    EXPECT_EQ(dictation::transcribe_with(f.engine, f.s, {}, "custom-none", AudioClip{}).error(), SttError::no_key());
    EXPECT_TRUE(f.engine.warmth.is_cold("elevenlabs", 1));
    EXPECT_TRUE(f.engine.warmth.is_cold("custom-none", 1));
}

TEST(Routing, BlockingFromANetworkWorkerIsRefused) {
    Fixture f;
    f.put_key("groq");
    std::promise<SttOutcome> p;
    f.rt.post([&] { p.set_value(dictation::transcribe_with(f.engine, f.s, {}, "groq", AudioClip{})); });
    auto r = p.get_future().get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, SttError::Kind::Network);
    EXPECT_EQ(f.groq.requests().size(), 0u);
}
