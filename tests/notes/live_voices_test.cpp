// Live voices: which live speakers are due a check, the bounded read of the spool file, and the
// thread itself pass by pass, over a real LiveState and spool file, a fake embedder keyed on the
// samples it is given, a scripted matcher and a wait the test releases one pass at a time.
#include "notes/live/voices.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <deque>
#include <thread>

#include "core/channel.hpp"
#include "core/installed.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "notes/edit_fixture.hpp"
#include "notes/tracks/sources.hpp"
#include "local/models.hpp"
#include "local/speech_fixture.hpp"
#include "testkit/fake_clock.hpp"
#include "voices/db.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::notes::live_voices {
namespace {

using voices::Span;
using voices::VoiceMatch;
using namespace std::chrono_literals;

live::LiveLine line(uint64_t id, const std::string& key, uint64_t start_ms, uint64_t end_ms) {
    return live::LiveLine{id, start_ms, end_ms, key, "words", true, {}, {}};
}

// ---------------------------------------------------------------------------- candidates

TEST(LiveVoicesCandidates, EnoughSpeechNoNameAndAtMostSixChecks) {
    struct Case {
        const char* what;
        uint64_t speech_ms;
        std::optional<VoiceTry> before;
        bool named = false, voiced = false, suggested = false;
        bool due;
    };
    const std::vector<Case> cases = {
        {"7.9 s, never checked", 7900, std::nullopt, false, false, false, false},
        {"8.0 s, never checked", 8000, std::nullopt, false, false, false, true},
        {"checked at 9 s, now 12.9 s", 12'900, VoiceTry{{}, 0, 9000, 1}, false, false, false, false},
        {"checked at 9 s, now 13 s", 13'000, VoiceTry{{}, 0, 9000, 1}, false, false, false, true},
        {"checked at 2 s, now 7.9 s: still the first threshold", 7900, VoiceTry{{}, 0, 2000, 1}, false, false, false,
         false},
        {"five checks so far", 60'000, VoiceTry{{}, 0, 9000, 5}, false, false, false, true},
        {"six checks so far", 60'000, VoiceTry{{}, 0, 9000, 6}, false, false, false, false},
        {"named by the user", 20'000, std::nullopt, true, false, false, false},
        {"named by voice", 20'000, std::nullopt, false, true, false, false},
        {"only suggested", 20'000, std::nullopt, false, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        live::LiveFields f;
        // The speech in two lines, and one of the user's own that never counts.
        f.lines = {line(1, "s2", 0, c.speech_ms / 2), line(2, "me", 0, 90'000),
                   line(3, "s2", 100'000, 100'000 + c.speech_ms - c.speech_ms / 2)};
        if (c.named) f.names["s2"] = "Ulla";
        if (c.voiced) f.voiced["s2"] = "Vera";
        if (c.suggested) f.suggest["s2"] = "Vera";
        Tries tries;
        if (c.before) tries["s2"] = *c.before;
        const auto got = candidates(f, stretches_of(f.lines), tries);
        EXPECT_EQ(got, c.due ? std::vector<std::string>{"s2"} : std::vector<std::string>{});
    }
}

TEST(LiveVoicesCandidates, TwoAgreeingChecksInARowAcceptAPerson) {
    Tries tries;
    const auto match = [](const char* name, bool suggested = false) {
        return std::vector<VoiceMatch>{VoiceMatch{"s2", name, 1, 0.7f, suggested}};
    };
    EXPECT_TRUE(agreeing_matches({"s2"}, match("Vera"), tries).empty());
    EXPECT_EQ(agreeing_matches({"s2"}, match("Vera", true), tries), (std::vector<Accepted>{{"s2", "Vera", true}}));
    EXPECT_EQ(agreeing_matches({"s2"}, match("Vera"), tries), (std::vector<Accepted>{{"s2", "Vera", false}}));
    EXPECT_EQ(tries["s2"].agree, 3u);
    // No match forgets the person; then it takes two checks again.
    EXPECT_TRUE(agreeing_matches({"s2"}, {}, tries).empty());
    EXPECT_TRUE(agreeing_matches({"s2"}, match("Vera"), tries).empty());
    // Alternating persons never agree.
    for (const char* name : {"Anna", "Bert", "Anna", "Bert"}) EXPECT_TRUE(agreeing_matches({"s2"}, match(name), tries).empty());
}

// ---------------------------------------------------------------------------- the bounded read

// A spool file of `seconds` whose samples in each stretch are (stretch number + 1) * 100, and 0
// elsewhere; sparse on disk.
void write_spool(const stdfs::path& p, uint64_t seconds, const std::vector<Span>& stretches) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(seconds * 32000)), 0);
    for (size_t k = 0; k < stretches.size(); ++k) {
        const auto v = int16_t((k + 1) * 100);
        std::string bytes;
        for (uint64_t i = stretches[k].start; i < stretches[k].end; ++i) {
            bytes.push_back(char(uint16_t(v) & 0xff));
            bytes.push_back(char(uint16_t(v) >> 8));
        }
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), off_t(stretches[k].start * 2)), ssize_t(bytes.size()));
    }
    ::close(fd);
}

// A runner whose output is a function of every sample it is given, so equal prints mean equal
// samples in equal pieces.
Result<std::vector<float>> keyed_runner(std::span<const float> piece) {
    double sum = 0, weighted = 0;
    for (size_t i = 0; i < piece.size(); ++i) {
        sum += piece[i];
        weighted += piece[i] * double(i % 977);
    }
    return std::vector<float>{float(sum), float(weighted), float(piece.size())};
}

// The whole read from the first piece's start to the last one's end, as it was first written.
voices::model::Embedding full_read_print(const stdfs::path& p, const std::vector<Span>& pieces) {
    const uint64_t from = pieces.front().start, to = pieces.back().end;
    std::vector<float> all = read_spool_samples(p);
    std::vector<float> window(all.begin() + long(from), all.begin() + long(std::min<uint64_t>(to, all.size())));
    std::vector<Span> moved;
    for (const auto& s : pieces) moved.push_back({s.start - from, s.end - from});
    auto e = voices::model::embed_with(keyed_runner, window, moved);
    EXPECT_TRUE(e.ok() && e->has_value());
    return e && *e ? **e : voices::model::Embedding{};
}

TEST(LiveVoicesRead, OnlyThePiecesTheModelRunsAreReadAndThePrintIsTheSame) {
    testkit::TempDir dir;
    const auto spool = dir / "them.pcm";
    const uint64_t s = 16'000;
    // 30 s, a 1 s piece the model skips, 50 s (a 20 s run, a 20 s run, and a 10 s one), 40 s
    // (the cap of 90 s is passed in it) and 20 s that is never run; the last piece runs past
    // the file's end.
    const std::vector<Span> pieces = {{2 * s, 32 * s}, {40 * s, 41 * s}, {45 * s, 95 * s},
                                      {100 * s, 140 * s}, {150 * s, 170 * s}};
    write_spool(spool, 175, pieces);
    auto read = read_pieces(spool, pieces);
    ASSERT_TRUE(read.ok()) << read.error().message;
    auto bounded = voices::model::embed_with(keyed_runner, read->samples, read->pieces);
    ASSERT_TRUE(bounded.ok() && bounded->has_value());
    const auto whole = full_read_print(spool, pieces);
    EXPECT_EQ((*bounded)->print, whole.print);
    EXPECT_EQ((*bounded)->seconds, whole.seconds);
    // 30 + 50 s, then one 20 s run of the 40 s piece: the cap reached, nothing more read.
    EXPECT_EQ(read->bytes_read, (30 + 50 + 20) * s * 2);

    // A piece reaching past the file's end is read as far as the file goes, like the whole read.
    const std::vector<Span> past = {{160 * s, 190 * s}};
    auto short_read = read_pieces(spool, past);
    ASSERT_TRUE(short_read.ok());
    auto cut = voices::model::embed_with(keyed_runner, short_read->samples, short_read->pieces);
    ASSERT_TRUE(cut.ok() && cut->has_value());
    EXPECT_EQ((*cut)->print, full_read_print(spool, past).print);
    EXPECT_EQ(short_read->bytes_read, 15 * s * 2);

    EXPECT_FALSE(read_pieces(dir / "missing.pcm", pieces).ok());
}

TEST(LiveVoicesRead, AFourHourMeetingReadsAFewMegabytesPerCheck) {
    testkit::TempDir dir;
    const auto spool = dir / "them.pcm";
    const uint64_t minute = 60 * 16'000;
    // s2 talks for 50 s at minute 1 and 50 s at minute 239 of a 4-hour spool file.
    const std::vector<Span> pieces = {{minute, minute + 50 * 16'000}, {239 * minute, 239 * minute + 50 * 16'000}};
    write_spool(spool, 4 * 3600, pieces);
    auto read = read_pieces(spool, pieces);
    ASSERT_TRUE(read.ok());
    EXPECT_LE(read->bytes_read, 6'000'000u);
    EXPECT_LE(read->samples.size() * sizeof(float), 8'000'000u);
    std::printf("one check of a 4-hour spool file: %llu bytes read, %zu samples held\n",
                static_cast<unsigned long long>(read->bytes_read), read->samples.size());
    // Both stretches reach the model: 50 s and the first 40 s of the second.
    ASSERT_EQ(read->pieces.size(), 2u);
    EXPECT_EQ(read->samples.front(), 100.0f / 32768.0f);
    EXPECT_EQ(read->samples.back(), 200.0f / 32768.0f);

    // The same speech in a 1-hour meeting reads exactly as much.
    const auto hour = dir / "hour.pcm";
    const std::vector<Span> early = {{minute, minute + 50 * 16'000}, {59 * minute, 59 * minute + 50 * 16'000}};
    write_spool(hour, 3600, early);
    auto short_meeting = read_pieces(hour, early);
    ASSERT_TRUE(short_meeting.ok());
    EXPECT_EQ(short_meeting->bytes_read, read->bytes_read);
    EXPECT_EQ(short_meeting->samples.size(), read->samples.size());
}

// ---------------------------------------------------------------------------- the thread

struct Thread {
    testkit::TempDir dir;
    FakeClock clock;
    std::shared_ptr<live::LiveState> state = std::make_shared<live::LiveState>("Dana");
    testing::FakeUi ui;
    ChannelPtr<int> at_wait = make_channel<int>();
    ChannelPtr<bool> go = make_channel<bool>();
    std::stop_source stop;
    std::mutex m;
    std::vector<std::vector<std::string>> checked;  // keys given to the matcher, per call
    std::vector<std::vector<std::string>> taken;
    std::vector<std::vector<uint64_t>> embedded;   // span lengths per embedding
    std::vector<std::vector<float>> embedded_values;  // distinct sample values per embedding
    // Per matcher call: key → (name, suggested). Calls beyond the script match nobody.
    std::deque<std::map<std::string, std::pair<std::string, bool>>> script;
    std::function<void()> during_match;
    std::optional<std::string> load_error;
    bool match_fails = false;
    std::thread th;

    Thread() { write_spool(dir / "them.pcm", 120, {}); }

    void lines(std::vector<live::LiveLine> l) {
        auto g = state->live.lock();
        (**g).lines = std::move(l);
    }
    live::LiveFields fields() {
        auto g = state->live.lock();
        return **g;
    }
    std::vector<std::string> live_events() {
        std::lock_guard g(ui.m);
        std::vector<std::string> out;
        for (const auto& s : ui.sink)
            if (s.rfind("live ", 0) == 0) out.push_back(s.substr(5));
        return out;
    }

    void start() {
        Setup s;
        s.them_pcm = dir / "them.pcm";
        s.own = "Dana";
        s.live = state;
        s.ui = &ui;
        s.clock = &clock;
        s.wait = [this](std::chrono::milliseconds d, std::stop_token st) {
            (void)at_wait->send(1);
            if (!go->recv()) return true;
            clock.advance(d);
            return st.stop_requested();
        };
        s.load = [this]() -> Result<Embedder> {
            if (load_error) return err(*load_error);
            return Embedder([this](std::span<const float> samples, std::span<const Span> spans)
                                -> Result<std::optional<voices::model::Embedding>> {
                std::vector<uint64_t> lengths;
                uint64_t total = 0;
                for (const auto& sp : spans) {
                    lengths.push_back(sp.end - sp.start);
                    total += sp.end - sp.start;
                }
                std::vector<float> values;
                for (float v : samples)
                    if (std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
                std::lock_guard g(m);
                embedded.push_back(lengths);
                embedded_values.push_back(values);
                return std::optional(voices::model::Embedding{{samples.empty() ? 0.0f : samples[0]}, float(total) / 16000});
            });
        };
        s.match = [this](const std::vector<voices::SpeakerPrint>& speakers, const std::vector<std::string>& names)
            -> Result<std::vector<VoiceMatch>> {
            if (during_match) during_match();
            if (match_fails) return err("Still starting");
            std::lock_guard g(m);
            std::vector<std::string> keys;
            for (const auto& sp : speakers) keys.push_back(sp.key);
            checked.push_back(keys);
            taken.push_back(names);
            std::vector<VoiceMatch> out;
            if (!script.empty()) {
                for (const auto& sp : speakers)
                    if (auto it = script.front().find(sp.key); it != script.front().end())
                        out.push_back(VoiceMatch{sp.key, it->second.first, 1, 0.7f, it->second.second});
                script.pop_front();
            }
            return out;
        };
        th = std::thread([this, s = std::move(s)]() mutable {
            run(std::move(s), stop.get_token());
            at_wait->close();
        });
    }
    // Waits for the thread at its wait; false when it ended instead.
    bool waiting() { return at_wait->recv().has_value(); }
    // Lets one pass run; false when the thread ended.
    bool pass() {
        (void)go->send(true);
        return waiting();
    }
    size_t checks() {
        std::lock_guard g(m);
        return embedded.size();
    }
    ~Thread() {
        stop.request_stop();
        go->close();
        if (th.joinable()) th.join();
    }
};

TEST(LiveVoicesThread, TheSamePersonTwiceNamesTheSpeakerWithOneUpdate) {
    Thread t;
    t.lines({line(1, "s2", 0, 5000), line(2, "me", 5000, 6000), line(3, "s2", 6000, 9000)});
    {
        auto g = t.state->live.lock();
        (**g).suggest["s2"] = "Vera";
        (**g).names["s3"] = "Ulla";
    }
    t.script = {{{"s2", {"Vera", false}}}, {{"s2", {"Vera", false}}}};
    log::Capture logs;
    t.start();
    ASSERT_TRUE(t.waiting());
    ASSERT_TRUE(t.pass());  // first check at 8 s of speech: one match, not accepted yet
    EXPECT_EQ(t.checks(), 1u);
    EXPECT_TRUE(t.fields().voiced.empty());
    // The names not to match: names, suggestions and the own label.
    EXPECT_EQ(t.taken.at(0), (std::vector<std::string>{"Ulla", "Vera", "Dana"}));

    ASSERT_TRUE(t.pass());  // no more speech: no check
    EXPECT_EQ(t.checks(), 1u);
    t.lines({line(1, "s2", 0, 5000), line(2, "me", 5000, 6000), line(3, "s2", 6000, 13000)});
    ASSERT_TRUE(t.pass());  // 12 s: the second check agrees
    EXPECT_EQ(t.checks(), 2u);

    const live::LiveFields f = t.fields();
    EXPECT_EQ(f.voiced, (live::NameMap{{"s2", "Vera"}}));
    EXPECT_TRUE(f.suggest.empty());
    const auto events = t.live_events();
    ASSERT_EQ(events.size(), 1u);
    const auto j = json::parse(events[0]).value();
    EXPECT_EQ(j["update"]["names"], (json::Json{{"s2", "Vera"}, {"s3", "Ulla"}}));
    EXPECT_EQ(j["update"]["suggest"], json::Json::object());
    EXPECT_EQ(j["update"]["remove"], json::Json::array());
    EXPECT_EQ(j["update"]["upsert"], json::Json::array());
    EXPECT_TRUE(j["update"]["talking"].is_null());
    EXPECT_TRUE(logs.contains("live voices: s2 named at 13.0 s, first heard at 0.0 s"));
    EXPECT_TRUE(logs.contains("live voices: names updated"));

    // Named now: no further checks.
    t.lines({line(1, "s2", 0, 5000), line(3, "s2", 6000, 40000)});
    ASSERT_TRUE(t.pass());
    EXPECT_EQ(t.checks(), 2u);
}

TEST(LiveVoicesThread, AlternatingPersonsNeverNameAndSixChecksAtMost) {
    Thread t;
    for (int i = 0; i < 4; ++i) {
        t.script.push_back({{"s2", {"Anna", false}}});
        t.script.push_back({{"s2", {"Bert", false}}});
    }
    t.start();
    ASSERT_TRUE(t.waiting());
    for (uint64_t speech = 8000; speech <= 48'000; speech += 4000) {
        t.lines({line(1, "s2", 0, speech)});
        ASSERT_TRUE(t.pass());
    }
    EXPECT_EQ(t.checks(), 6u);
    EXPECT_TRUE(t.fields().voiced.empty());
    EXPECT_TRUE(t.live_events().empty());
}

TEST(LiveVoicesThread, TheUsersNameAndAnEarlierSuggestionWin) {
    {
        Thread t;
        t.lines({line(1, "s2", 0, 9000)});
        t.script = {{{"s2", {"Vera", false}}}, {{"s2", {"Vera", false}}}};
        t.start();
        ASSERT_TRUE(t.waiting());
        ASSERT_TRUE(t.pass());
        // The user names s2 while the second print is matched.
        t.during_match = [&] {
            auto g = t.state->live.lock();
            (**g).names["s2"] = "Ulla";
        };
        t.lines({line(1, "s2", 0, 13000)});
        // The second check happens only if the key is still unnamed when the pass starts: the
        // name arrives during the match, after the candidates were picked.
        log::Capture logs;
        ASSERT_TRUE(t.pass());
        EXPECT_EQ(t.checks(), 2u);
        EXPECT_EQ(t.fields().names.at("s2"), "Ulla");
        EXPECT_TRUE(t.fields().voiced.empty());
        EXPECT_FALSE(logs.contains("live voices: s2 named"));
    }
    {
        Thread t;
        t.lines({line(1, "s2", 0, 9000)});
        {
            auto g = t.state->live.lock();
            (**g).suggest["s2"] = "Old";
        }
        t.script = {{{"s2", {"New", true}}}, {{"s2", {"New", true}}}};
        t.start();
        ASSERT_TRUE(t.waiting());
        ASSERT_TRUE(t.pass());
        t.lines({line(1, "s2", 0, 13000)});
        ASSERT_TRUE(t.pass());
        EXPECT_EQ(t.checks(), 2u);
        EXPECT_EQ(t.fields().suggest.at("s2"), "Old");
    }
}

TEST(LiveVoicesThread, AnUnreadableSpoolOrAFailingMatchOnlySkips) {
    Thread t;
    stdfs::remove(t.dir / "them.pcm");
    t.lines({line(1, "s2", 0, 9000)});
    t.start();
    ASSERT_TRUE(t.waiting());
    ASSERT_TRUE(t.pass());
    EXPECT_EQ(t.checks(), 0u);
    // The file is back, but the key was tried at 9 s: its next check comes at 13 s.
    write_spool(t.dir / "them.pcm", 120, {});
    t.lines({line(1, "s2", 0, 12'900)});
    ASSERT_TRUE(t.pass());
    EXPECT_EQ(t.checks(), 0u);
    t.lines({line(1, "s2", 0, 13'000)});
    t.match_fails = true;
    t.script = {{{"s2", {"Vera", false}}}, {{"s2", {"Vera", false}}}};
    ASSERT_TRUE(t.pass());
    t.lines({line(1, "s2", 0, 17'000)});
    ASSERT_TRUE(t.pass());
    EXPECT_EQ(t.checks(), 2u);
    EXPECT_TRUE(t.fields().voiced.empty());
    EXPECT_TRUE(t.live_events().empty());
}

TEST(LiveVoicesThread, OverlappingStretchesAreUsedForNeitherSpeaker) {
    Thread t;
    const uint64_t s = 16;
    // s2 0-10 s, s3 5-15 s: only s2's 0-5 s and s3's 10-15 s are clean, marked in the file.
    write_spool(t.dir / "them.pcm", 20, {{0, 5000 * s}, {5000 * s, 10'000 * s}, {10'000 * s, 15'000 * s}});
    t.lines({line(1, "s2", 0, 10'000), line(2, "s3", 5000, 15'000)});
    t.start();
    ASSERT_TRUE(t.waiting());
    ASSERT_TRUE(t.pass());
    ASSERT_EQ(t.checks(), 2u);
    EXPECT_EQ(t.embedded[0], (std::vector<uint64_t>{80'000}));
    EXPECT_EQ(t.embedded[1], (std::vector<uint64_t>{80'000}));
    EXPECT_EQ(t.embedded_values[0], (std::vector<float>{100.0f / 32768}));
    EXPECT_EQ(t.embedded_values[1], (std::vector<float>{300.0f / 32768}));
    EXPECT_EQ(t.checked.at(0), (std::vector<std::string>{"s2", "s3"}));
}

TEST(LiveVoicesThread, EndsWithTheRecordingTheStopFourHoursOrAModelThatFails) {
    {
        Thread t;
        t.start();
        ASSERT_TRUE(t.waiting());
        t.state.reset();
        EXPECT_FALSE(t.pass());
    }
    {
        Thread t;
        t.start();
        ASSERT_TRUE(t.waiting());
        ASSERT_TRUE(t.pass());
        t.clock.advance(kLifetime);
        EXPECT_FALSE(t.pass());
    }
    {
        Thread t;
        t.load_error = "The speaker model isn't downloaded";
        log::Capture logs;
        t.start();
        EXPECT_FALSE(t.waiting());
        EXPECT_TRUE(logs.contains("live voices: The speaker model isn't downloaded"));
    }
    {
        // A poisoned live lock ends it too.
        Thread t;
        t.state->live.poison();
        t.start();
        ASSERT_TRUE(t.waiting());
        EXPECT_FALSE(t.pass());
    }
}

TEST(LiveVoicesThread, TheOwnersStopEndsTheRealWaitAtOnce) {
    auto state = std::make_shared<live::LiveState>("Dana");
    live_voices::Setup s;
    s.live = state;
    s.load = [] { return Result<Embedder>(Embedder()); };
    OwnedThreads owner;
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(owner.start("qvr-live-voices", [s](std::stop_token st) { run(s, st); }));
    owner.request_stop();
    EXPECT_TRUE(owner.join_for(std::chrono::milliseconds(1500)).empty());
    // Within one wait of 2 s, however loaded the machine.
    EXPECT_LT(std::chrono::steady_clock::now() - before, kPass);
}

TEST(LiveVoicesStart, OnlyWithVoicesOnTheModelAndSomebodyKnown) {
    struct Case {
        const char* what;
        bool enabled, model, person;
        bool started;
    };
    const std::vector<Case> cases = {
        {"all there", true, true, true, true},
        {"voice recognition off", false, true, true, false},
        {"no speaker model", true, false, true, false},
        {"nobody in voices.db", true, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::Engine env;
        Installed<voices::VoicesDb> cell;
        voices::set_data_dir(env.dir.path());
        speech_test::ModelsFolder models;
        if (c.model) {
            stdfs::create_directories(local::voice_dir());
            stdfs::copy_file(speech_test::models() / "voice" / "qvr-voice-ecapa-1.onnx", voices::model_path());
            testkit::write_text(local::voice_dir() / "qvr.json", R"({"verified": true})");
        }
        if (c.person) {
            auto l = voices::lock_db();
            ASSERT_TRUE(l.ok());
            ASSERT_TRUE(voices::insert_person(l->db(), "Vera", voices::Print(192, 0.5f)).ok());
        }
        env.engine->services.settings = [&c] {
            auto s = settings::Settings::defaults();
            s.voices.enabled = c.enabled;
            return s;
        };
        std::vector<std::string> names;
        env.engine->services.spawn_stoppable = [&names](const std::string& name, std::function<void(std::stop_token)>) {
            names.push_back(name);
        };
        auto state = std::make_shared<live::LiveState>("Dana");
        start(env.e(), env.dir / "them.pcm", "Dana", state);
        EXPECT_EQ(names, c.started ? std::vector<std::string>{"qvr-live-voices"} : std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace mondrel::notes::live_voices
