#include "core/installed.hpp"
#include "dictation/retry.hpp"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "core/log.hpp"
#include "keys/keys.hpp"
#include "net/fake_server.hpp"
#include "net/runtime.hpp"
#include "platform/secrets.hpp"
#include "settings/settings.hpp"
#include "stt/engine.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/fakes/secret_store.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::dictation;
using testkit::ScopedEnv;
using testkit::TempDir;
using testnet::FakeServer;
using testnet::Reply;

namespace {

// 2027-01-15T08:00:00Z; the fixture's zone is UTC.
constexpr int64_t kNow = 1'800'000'000 - 1'800'000'000 % 86'400 + 8 * 3600;
constexpr const char* kToday = "2027-01-15";
const std::string kRecording("OggS\0\x02\x00\x00recorded take\xff\x01", 23);

using Totals = std::map<std::string, std::tuple<int64_t, int64_t, int64_t>>;

// A primary-only stand-in for the speech routing: the primary provider of the snapshot, its key
// and request options, the request on the engine's runtime, and the provider's user text on
// failure.
Result<RetryTranscript, std::string> primary_only(stt::DictationEngine& engine, const settings::Settings& s,
                                                  stt::AudioClip clip) {
    const std::string& id = s.speech.primary;
    const std::string name = stt::provider_name(id, s.speech.custom);
    auto provider = stt::provider_for(id, s.speech.custom);
    if (!provider) return std::string("no provider");
    auto key = stt::key_for(id);
    if (!key) return stt::error_text(name, key.error());
    auto r = engine.runtime.block_on(
        provider->transcribe(engine.client, *key, std::move(clip), stt::request_options(s, {}, id)));
    if (!r) return stt::error_text(name, stt::from_http_error(r.error()));
    if (!*r) return stt::error_text(name, r->error());
    return RetryTranscript{**r, std::nullopt, false};
}

struct Fixture {
    TempDir dir;
    ScopedEnv tz{"TZ", "UTC0"};
    FakeClock clock{FakeClock::SystemPoint(std::chrono::seconds(kNow))};
    FakeServer stt_server;
    net::Runtime rt{"mondrel-net", 2};
    stt::DictationEngine engine{rt};
    platform::FakeSecretStore store;
    Installed<keys::KeyStore> key_store{&store};
    history::Shared history{history::kLockName};
    settings::Settings s;
    std::vector<Replacement> dictionary = {{"gonna", "going to"}};
    EnhanceHooks llm;
    std::function<void()> while_transcribing;
    std::filesystem::path recording;

    Fixture() {
        auto db = history::open_db(dir / "history.db");
        EXPECT_TRUE(db.ok());
        **history.lock() = std::move(db).value();
        s.speech.primary = "custom-stt";
        s.speech.fallback = std::nullopt;
        s.speech.custom = {settings::CustomProvider{"custom-stt", "Fake STT", stt_server.url("/v1"), "whisper-x", ""}};
        recording = dir / "qvr-20270110-101010.ogg";
        testkit::write_text(recording, kRecording);
    }

    RetryDeps deps() {
        RetryDeps d;
        d.settings = [this] { return s; };
        d.history = &history;
        d.transcribe = [this](const settings::Settings& snap, stt::AudioClip clip) {
            if (while_transcribing) while_transcribing();
            return primary_only(engine, snap, std::move(clip));
        };
        d.replacements = [this](const settings::Settings&) { return dictionary; };
        d.enhance = llm;
        d.clock = &clock;
        return d;
    }

    sql::Db& db() { return ***history.lock(); }

    // A dictation as the take pipeline leaves it, with enhance columns from an earlier attempt.
    int64_t add(const std::string& status, std::optional<std::string> audio, int64_t duration = 2500) {
        sql::Value a = audio ? sql::Value(*audio) : sql::Value(sql::Null{});
        auto r = db().run(
            "INSERT INTO dictations (created_at, text, raw_text, duration_ms, start_lag_ms, request_ms, total_ms, "
            "provider, model, target_app, inserted_via, audio_path, status, unenhanced_text, enhance_ms, "
            "enhance_status) VALUES ('2027-01-10T10:10:10+00:00', 'old text', 'old raw', ?1, 11, 22, 33, 'groq', "
            "'whisper-large-v3-turbo', 'gedit', 'paste', ?2, ?3, 'old unenhanced', 99, 'ok')",
            {duration, a, status});
        EXPECT_TRUE(r.ok()) << r.error().message;
        return db().last_insert_rowid();
    }

    Totals totals() {
        Totals out;
        auto st = db().prepare("SELECT day, words, dictations, spoken_ms FROM daily_totals");
        while (*st->step()) out[st->text(0)] = {st->i64(1), st->i64(2), st->i64(3)};
        return out;
    }

    history::HistoryRow row(int64_t id) {
        auto r = history::row_by_id(db(), id);
        EXPECT_TRUE(r.ok() && *r);
        return **r;
    }
};

}  // namespace

TEST(Retry, FailedDictationBecomesOkAndCountsToday) {
    Fixture f;
    int64_t id = f.add("failed", f.recording.string());
    ASSERT_TRUE(history::add_daily_totals(f.db(), kToday, 10, 1, 100).ok());
    f.stt_server.push(Reply{200, {}, R"({"text":"gonna retry this"})"});
    log::Capture cap;

    auto r = retry(f.deps(), id);
    ASSERT_TRUE(r.ok()) << r.error().message;

    // The recording went to the speech provider as an Ogg file.
    auto reqs = f.stt_server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, "/v1/audio/transcriptions");
    auto parts = testnet::split_multipart(reqs[0]);
    ASSERT_FALSE(parts.empty());
    EXPECT_EQ(parts[0].name, "file");
    EXPECT_EQ(parts[0].file_name, "audio.ogg");
    EXPECT_EQ(parts[0].content_type, "audio/ogg");
    EXPECT_EQ(parts[0].data, kRecording);

    // The answer is the row as now stored.
    history::HistoryRow stored = f.row(id);
    EXPECT_EQ(*r, stored);
    EXPECT_EQ(stored.status, "ok");
    EXPECT_EQ(stored.text, "going to retry this");
    EXPECT_EQ(stored.raw_text, "gonna retry this");
    EXPECT_EQ(stored.provider, "custom-stt");
    EXPECT_EQ(stored.model, "whisper-x");
    EXPECT_FALSE(stored.fallback_from);
    ASSERT_TRUE(stored.request_ms);
    EXPECT_GE(*stored.request_ms, 0);
    // Enhance is off: its three columns are cleared.
    EXPECT_FALSE(stored.unenhanced_text);
    EXPECT_FALSE(stored.enhance_ms);
    EXPECT_FALSE(stored.enhance_status);
    // Everything else keeps its value.
    EXPECT_EQ(stored.created_at, "2027-01-10T10:10:10+00:00");
    EXPECT_EQ(stored.duration_ms, 2500);
    EXPECT_EQ(stored.start_lag_ms, 11);
    EXPECT_EQ(stored.total_ms, 33);
    EXPECT_EQ(stored.target_app, "gedit");
    EXPECT_EQ(stored.inserted_via, "paste");
    EXPECT_EQ(stored.audio_path, f.recording.string());
    EXPECT_TRUE(stored.has_audio);

    // Today's totals grew by its words and duration; the dictation's own day is untouched.
    EXPECT_EQ(f.totals(), (Totals{{kToday, {14, 2, 2600}}}));
    EXPECT_TRUE(cap.contains("retried dictation " + std::to_string(id) + ": 19 chars"));
}

TEST(Retry, OkDictationIsUpdatedButNotCountedAgain) {
    Fixture f;
    int64_t id = f.add("ok", f.recording.string());
    f.stt_server.push(Reply{200, {}, R"({"text":"second take"})"});
    auto r = retry(f.deps(), id);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->text, "second take");
    EXPECT_EQ(r->status, "ok");
    EXPECT_TRUE(f.totals().empty());
}

TEST(Retry, AcceptedEnhanceKeepsTheReplacedText) {
    Fixture f;
    int64_t id = f.add("failed", f.recording.string(), -40);
    f.s.enhance.enabled = true;
    f.s.llm.active = "custom-llm";
    std::string cleaned_input;
    f.llm.clean_up = [&](const EnhanceChoice&, const settings::Settings&, const std::string& text) {
        cleaned_input = text;
        return Result<EnhanceOutcome, EnhanceError>(EnhanceOutcome{"Going to tidy this.", std::nullopt, 321, EnhanceStatus::Ok});
    };
    f.stt_server.push(Reply{200, {}, R"({"text":"gonna tidy this"})"});
    auto r = retry(f.deps(), id);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(cleaned_input, "going to tidy this");
    EXPECT_EQ(r->text, "Going to tidy this.");
    EXPECT_EQ(r->raw_text, "gonna tidy this");
    EXPECT_EQ(r->unenhanced_text, "going to tidy this");
    EXPECT_EQ(r->enhance_ms, 321);
    EXPECT_EQ(r->enhance_status, "ok");
    // A negative duration counts as nothing spoken.
    EXPECT_EQ(f.totals(), (Totals{{kToday, {4, 1, 0}}}));
}

TEST(Retry, UnchangedEnhanceStoresItsStatusWithoutTheOldText) {
    Fixture f;
    int64_t id = f.add("failed", f.recording.string());
    f.s.enhance.enabled = true;
    f.s.llm.active = "custom-llm";
    f.llm.clean_up = [](const EnhanceChoice&, const settings::Settings&, const std::string& text) {
        return Result<EnhanceOutcome, EnhanceError>(EnhanceOutcome{text, std::nullopt, 55, EnhanceStatus::Unchanged});
    };
    f.stt_server.push(Reply{200, {}, R"({"text":"fine as it is"})"});
    auto r = retry(f.deps(), id);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->text, "fine as it is");
    EXPECT_FALSE(r->unenhanced_text);
    EXPECT_EQ(r->enhance_ms, 55);
    EXPECT_EQ(r->enhance_status, "unchanged");
}

TEST(Retry, FailuresAnswerASentenceAndChangeNothing) {
    struct Case {
        const char* name;
        std::string want;
    };
    const Case cases[] = {
        {"unknown id", "Not found"},
        {"no recording path", "No recording for this item"},
        {"recording deleted", "The recording is gone"},
        {"recording replaced by a link", "The recording is gone"},
        {"speech server unreachable", "No internet"},
        {"speech server error", "Fake STT error 500"},
        {"poisoned history lock", kPoisonedText},
        {"deleted while transcribing", "Not found"},
    };
    for (const auto& c : cases) {
        Fixture f;
        const std::string name = c.name;
        f.stt_server.set_default(Reply{200, {}, R"({"text":"heard again"})"});
        int64_t id = f.add("failed", name == "no recording path" ? std::nullopt : std::optional(f.recording.string()));
        int64_t other = f.add("failed", f.recording.string());
        if (name == "unknown id") id = 999;
        if (name == "recording deleted") std::filesystem::remove(f.recording);
        TempDir outside;
        if (name == "recording replaced by a link") {
            // Readable and in the recording's own format: only the link itself is refused.
            std::filesystem::rename(f.recording, outside / "elsewhere.ogg");
            std::filesystem::create_symlink(outside / "elsewhere.ogg", f.recording);
        }
        if (name == "speech server unreachable") {
            std::string gone;
            {
                FakeServer closed;
                gone = closed.url("/v1");
            }
            f.s.speech.custom[0].base_url = gone;
        }
        if (name == "speech server error") f.stt_server.set_default(Reply{500, {}, "{}"});
        if (name == "deleted while transcribing") {
            f.while_transcribing = [&] { ASSERT_TRUE(f.db().run("DELETE FROM dictations WHERE id = ?1", {id}).ok()); };
        }
        std::optional<history::HistoryRow> before_other = f.row(other);

        if (name == "poisoned history lock") f.history.poison();
        auto r = retry(f.deps(), id);
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error().message, c.want) << name;
        if (name == "recording replaced by a link") {
            EXPECT_TRUE(f.stt_server.requests().empty()) << name;
        }
        if (name == "poisoned history lock") continue;

        EXPECT_TRUE(f.totals().empty()) << name;
        EXPECT_EQ(f.row(other), *before_other) << name;
        if (name != "unknown id" && name != "deleted while transcribing") {
            auto still = f.row(id);
            EXPECT_EQ(still.status, "failed") << name;
            EXPECT_EQ(still.text, "old text") << name;
            EXPECT_EQ(still.enhance_status, "ok") << name;
        }
        if (name == "deleted while transcribing") {
            EXPECT_EQ(std::get<int64_t>(**f.db().scalar("SELECT count(*) FROM dictations")), 1) << name;
        }
    }
}

TEST(Retry, SaveRollsBackWhenTheTotalsCannotBeWritten) {
    Fixture f;
    int64_t id = f.add("failed", f.recording.string());
    ASSERT_TRUE(f.db().exec("DROP TABLE daily_totals").ok());
    RetryUpdate u;
    u.text = "new";
    u.raw_text = "new";
    u.provider = "custom-stt";
    u.model = "whisper-x";
    auto saved = save_retry(f.db(), id, u, f.clock);
    ASSERT_FALSE(saved.ok());
    EXPECT_NE(saved.error().message.find("daily_totals"), std::string::npos) << saved.error().message;
    auto still = f.row(id);
    EXPECT_EQ(still.status, "failed");
    EXPECT_EQ(still.text, "old text");
    // The connection is usable again: no transaction was left open.
    EXPECT_TRUE(f.db().begin().ok());
    f.db().rollback();
}

TEST(Retry, SaveOfAMissingRowChangesNothing) {
    Fixture f;
    RetryUpdate u;
    u.text = "ghost";
    ASSERT_TRUE(save_retry(f.db(), 42, u, f.clock).ok());
    EXPECT_TRUE(f.totals().empty());
    EXPECT_EQ(std::get<int64_t>(**f.db().scalar("SELECT count(*) FROM dictations")), 0);
}
