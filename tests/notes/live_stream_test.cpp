#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/channel.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "live_fake_ws.hpp"
#include "net/fake_server.hpp"
#include "notes/folders.hpp"
#include "notes/live/stream.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::notes;
using namespace mondrel::notes::live;
using mondrel::testlive::FakeWsServer;
using namespace std::chrono_literals;
using Records = std::vector<FakeWsServer::Record>;

namespace {

constexpr const char* kFixed =
    "/v1/listen?model=nova-3&encoding=linear16&sample_rate=16000&channels=1&interim_results=true&punctuate=true"
    "&smart_format=true&endpointing=300&mip_opt_out=true";

struct LiveSink : NotesUi {
    void emit_event(std::string_view, std::string_view) override {}
    void poke_search() override {}
    void refresh_tray() override {}
    void recbar_state(const json::OJson&) override {}
    void play_sound(int) override {}
    void usage_milestone() override {}
    void live_window(bool) override {}
};

// One side's stream against the fake server, run on a thread the test joins.
struct StreamRun {
    LiveSink sink;
    LivePtr state = std::make_shared<LiveState>("Dana");
    ChannelPtr<capture::LiveChunk> chunks = make_bounded_channel<capture::LiveChunk>(capture::kLiveCapacity);
    StreamSetup setup;
    std::thread thread;
    std::atomic<bool> done{false};

    explicit StreamRun(const std::string& host, int side = kThem, double scale = 0.01) {
        setup.key = "k";
        setup.host = host;
        setup.time_scale = scale;
        setup.track = LiveTrack{state, &sink, side};
        setup.chunks = chunks;
    }
    void start() {
        thread = std::thread([this] {
            deepgram_stream(setup);
            done = true;
        });
    }
    ~StreamRun() {
        chunks->close();
        if (thread.joinable()) thread.join();
    }
    void finish() {
        chunks->close();
        thread.join();
    }
    std::vector<LiveLine> lines() { return state->live.lock_or_die()->lines; }
};

capture::LiveChunk chunk(uint64_t start_ms, int16_t first) {
    capture::LiveChunk c;
    c.start_ms = start_ms;
    c.samples.resize(1600);
    for (size_t i = 0; i < c.samples.size(); ++i) c.samples[i] = static_cast<int16_t>(first + static_cast<int>(i));
    return c;
}

std::string bytes_of(const capture::LiveChunk& c) {
    std::string out;
    for (int16_t s : c.samples) {
        auto v = static_cast<uint16_t>(s);
        out.push_back(static_cast<char>(v & 0xff));
        out.push_back(static_cast<char>(v >> 8));
    }
    return out;
}

std::string results(const std::string& word, double start, double end, bool final = true) {
    return R"({"type":"Results","is_final":)" + std::string(final ? "true" : "false") +
           R"(,"channel":{"alternatives":[{"words":[{"word":")" + word + R"(","start":)" + std::to_string(start) +
           R"(,"end":)" + std::to_string(end) + "}]}]}}";
}

int warnings(const log::Capture& logs) {
    int n = 0;
    for (const auto& l : logs.lines())
        if (l.level == log::Level::Warn && l.message.find("live transcript: connect failed (") == 0) ++n;
    return n;
}

}  // namespace

TEST(LiveStream, AddressHoldsTheFixedPairsInOrder) {
    StreamSetup s;
    s.track.side = kThem;
    auto a = stream_address("https://api.deepgram.test", s);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->tls);
    EXPECT_EQ(a->host, "api.deepgram.test");
    EXPECT_EQ(a->port, "443");
    EXPECT_EQ(a->target, kFixed);

    auto plain = stream_address("http://127.0.0.1:8123/", s);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->tls);
    EXPECT_EQ(plain->port, "8123");
    EXPECT_FALSE(stream_address("ftp://x", s));
    EXPECT_FALSE(stream_address("https://x/path", s));
}

TEST(LiveStream, AddressTermsLanguageAndDiarize) {
    StreamSetup s;
    s.track.side = kThem;
    s.diarize = true;
    s.language = "pt-BR";
    for (int i = 0; i < 60; ++i) {
        if (i % 12 == 3)
            s.key_terms.push_back(i % 24 == 3 ? "" : " \t ");
        else
            s.key_terms.push_back("  term " + std::to_string(i) + "&x ");
    }
    auto a = stream_address("https://h", s);
    ASSERT_TRUE(a);
    std::string expect = std::string(kFixed) + "&diarize=true&language=pt-BR";
    int kept = 0;
    for (int i = 0; i < 60 && kept < 50; ++i) {
        if (i % 12 == 3) continue;
        expect += "&keyterm=term+" + std::to_string(i) + "%26x";
        ++kept;
    }
    EXPECT_EQ(kept, 50);
    EXPECT_EQ(a->target, expect);

    // The microphone's stream never asks for speakers.
    s.track.side = kMic;
    s.key_terms.clear();
    EXPECT_EQ(stream_address("https://h", s)->target, std::string(kFixed) + "&language=pt-BR");
}

TEST(LiveStream, AuthorizationRefusesControlCharacters) {
    EXPECT_EQ(authorization("k"), "Token k");
    EXPECT_EQ(authorization("a\tb"), "Token a\tb");
    for (std::string bad : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3), std::string("a\x7f"),
                            std::string("\x1b")})
        EXPECT_FALSE(authorization(bad)) << text::debug_quoted(bad);
}

TEST(LiveStream, ParseResultsTable) {
    struct Case {
        std::string message;
        uint64_t offset;
        bool result;
        std::vector<std::tuple<std::string, std::optional<uint32_t>, uint64_t, uint64_t>> words;
        bool final = false;
    };
    const std::string head = R"({"type":"Results","channel":{"alternatives":[{"words":)";
    for (const Case& c : std::vector<Case>{
             {"not json", 0, false, {}},
             {R"({"type":"Metadata","channel":{"alternatives":[{"words":[]}]}})", 0, false, {}},
             {R"({"type":"results","channel":{"alternatives":[{"words":[]}]}})", 0, false, {}},
             {R"({"type":7})", 0, false, {}},
             {R"(["Results"])", 0, false, {}},
             {R"({"type":"Results","channel":{"alternatives":[{"transcript":"x"}]}})", 0, false, {}},
             {R"({"type":"Results","channel":{"alternatives":[{"words":{}}]}})", 0, false, {}},
             {head + "[]}]},\"is_final\":true}", 0, true, {}, true},
             {head + "[]}]},\"is_final\":\"yes\"}", 0, true, {}, false},
             {head + R"([{"word":"a","punctuated_word":null,"start":1,"end":2},{"word":"b","start":1,"end":2}]}]}})",
              0, true, {{"b", std::nullopt, 1000, 2000}}},
             {head + R"([{"word":"a","punctuated_word":"A.","start":1,"end":2},{"punctuated_word":"C"},3,{"word":5}]}]}})",
              7, true, {{"A.", std::nullopt, 1007, 2007}, {"C", std::nullopt, 7, 7}}},
             {head + R"([{"word":"a","start":-0.2,"end":1.2349,"speaker":2}]}]}})", 500, true,
              {{"a", 2u, 500, 1734}}},
             {head + R"([{"word":"a","start":"1","end":1e30,"speaker":1.0},{"word":"b","speaker":-1}]}]}})", 3, true,
              {{"a", std::nullopt, 3, UINT64_MAX}, {"b", std::nullopt, 3, 3}}},
             {head + R"([{"word":"a","speaker":4294967296},{"word":"b","speaker":4294967295}]}]}})", 0, true,
              {{"a", std::nullopt, 0, 0}, {"b", 4294967295u, 0, 0}}},
             {head + "[{\"word\":\"caf\xe9\"}]}]}}", 0, true, {{"caf\xEF\xBF\xBD", std::nullopt, 0, 0}}},
         }) {
        auto r = parse_results(c.message, c.offset);
        ASSERT_EQ(r.has_value(), c.result) << c.message;
        if (!r) continue;
        EXPECT_EQ(r->final, c.final) << c.message;
        ASSERT_EQ(r->pieces.size(), c.words.size()) << c.message;
        for (size_t i = 0; i < c.words.size(); ++i) {
            EXPECT_EQ(r->pieces[i].text, std::get<0>(c.words[i])) << c.message;
            EXPECT_EQ(r->pieces[i].voice, std::get<1>(c.words[i])) << c.message;
            EXPECT_EQ(r->pieces[i].start_ms, std::get<2>(c.words[i])) << c.message;
            EXPECT_EQ(r->pieces[i].end_ms, std::get<3>(c.words[i])) << c.message;
        }
    }
}

TEST(LiveStream, WarningsAreCutBeforeAnAddressAndTo80Characters) {
    EXPECT_EQ(cut_error("refused by https://api.test/x"), "refused by ");
    EXPECT_EQ(cut_error("Connection refused"), "Connection refused");
    EXPECT_EQ(cut_error(std::string(100, 'x')), std::string(80, 'x'));
    EXPECT_EQ(cut_error(std::string(79, 'x') + "é1"), std::string(79, 'x') + "é");
    EXPECT_EQ(cut_error("HTTP 401 at http"), "HTTP 401 at ");
}

TEST(LiveStream, SendsTheKeyAndTheChunksAsTheyAre) {
    FakeWsServer server;
    StreamRun run(server.host(), kMic);
    run.start();
    const capture::LiveChunk a = chunk(0, -800), b = chunk(100, 30000);
    run.chunks->send(a);
    run.chunks->send(b);
    ASSERT_TRUE(server.wait_until([](const Records& r) {
        size_t bin = 0;
        for (const auto& f : r.empty() ? std::vector<FakeWsServer::Frame>{} : r[0].frames) bin += !f.text;
        return bin == 2;
    }));
    auto r = server.records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].target, kFixed);
    EXPECT_EQ(r[0].headers["authorization"], "Token k");
    std::vector<std::string> audio;
    for (const auto& f : r[0].frames)
        if (!f.text) audio.push_back(f.data);
    EXPECT_EQ(audio, (std::vector<std::string>{bytes_of(a), bytes_of(b)}));
    run.finish();
}

TEST(LiveStream, KeepAliveOnlyWhileIdle) {
    FakeWsServer server;
    // A tick every 300 ms: a chunk's round trip through a loaded machine stays well inside it.
    StreamRun run(server.host(), kThem, 0.06);
    run.start();
    // Idle: one at once, then one a tick.
    ASSERT_TRUE(server.wait_until([](const Records& r) { return !r.empty() && r[0].frames.size() >= 3; }));
    auto idle = server.records()[0];
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(idle.frames[i].data, R"({"type":"KeepAlive"})");

    // Chunks flowing for three ticks: none between them.
    const auto until = std::chrono::steady_clock::now() + 900ms;
    size_t sent = 0;
    while (std::chrono::steady_clock::now() < until) {
        run.chunks->send(chunk(sent * 100, 0));
        ++sent;
        ASSERT_TRUE(server.wait_until([&](const Records& r) {
            size_t bin = 0;
            for (const auto& f : r[0].frames) bin += !f.text;
            return bin == sent;
        }));
    }
    auto flowing = server.records()[0].frames;
    size_t first = flowing.size(), last = 0;
    for (size_t i = 0; i < flowing.size(); ++i)
        if (!flowing[i].text) first = std::min(first, i), last = i;
    for (size_t i = first; i < last; ++i) EXPECT_FALSE(flowing[i].text) << i << " of " << sent << " chunks";
    // Idle again: keep-alives come back.
    ASSERT_TRUE(server.wait_until([&](const Records& r) { return r[0].frames.size() > last + 1; }));
    EXPECT_EQ(server.records()[0].frames[last + 1].data, R"({"type":"KeepAlive"})");
    run.finish();
}

TEST(LiveStream, ClosingSendsQueuedChunksThenCloseStreamAndMergesLateResults) {
    FakeWsServer server;
    server.on_frame = [](FakeWsServer::Peer& p, const FakeWsServer::Frame& f) {
        if (f.text && f.data == R"({"type":"CloseStream"})") p.send_text(results("late", 0.25, 0.5));
    };
    StreamRun run(server.host(), kThem, 0.05);
    for (int i = 0; i < 3; ++i) run.chunks->send(chunk(1000 + 100 * i, static_cast<int16_t>(i)));
    run.chunks->close();  // the recording stopped before the stream opened
    run.start();
    run.thread.join();
    auto r = server.records();
    ASSERT_EQ(r.size(), 1u);
    std::vector<std::string> kinds;
    for (const auto& f : r[0].frames) kinds.push_back(f.text ? f.data : "audio");
    std::erase(kinds, R"({"type":"KeepAlive"})");
    EXPECT_EQ(kinds, (std::vector<std::string>{"audio", "audio", "audio", R"({"type":"CloseStream"})"}));
    auto lines = run.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "late");
    EXPECT_EQ(lines[0].start_ms, 1250u);  // offset by the connection's first chunk
    // The stream ended by itself, with its channel closed.
    EXPECT_TRUE(run.chunks->closed());
}

TEST(LiveStream, ClosingEndsAtOnceWhenTheServerCloses) {
    FakeWsServer server;
    server.on_frame = [](FakeWsServer::Peer& p, const FakeWsServer::Frame& f) {
        if (f.text && f.data == R"({"type":"CloseStream"})") p.close();
    };
    StreamRun run(server.host(), kThem, 10.0);  // a 30 s closing window that must not be waited out
    run.start();
    ASSERT_TRUE(server.wait_until([](const Records& r) { return !r.empty() && !r[0].frames.empty(); }));
    const auto t0 = std::chrono::steady_clock::now();
    run.finish();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}

TEST(LiveStream, ARefusingServerGetsSixAttemptsWithGrowingWaits) {
    FakeWsServer server;
    server.script({}, FakeWsServer::Mode::Refuse);
    log::Capture logs;
    StreamRun run(server.host(), kThem, 0.02);
    run.start();
    run.thread.join();
    auto r = server.records();
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(warnings(logs), 6);
    for (size_t i = 1; i < r.size(); ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(r[i].at - r[i - 1].at);
        EXPECT_GE(gap.count(), static_cast<long>(40 * i) - 5) << "wait " << i;
    }
    EXPECT_TRUE(logs.contains("live transcript: connect failed (The WebSocket handshake was declined by the remote peer)"));
    for (const auto& l : logs.lines()) EXPECT_EQ(l.message.find("http"), std::string::npos) << l.message;
    EXPECT_TRUE(run.chunks->closed());
}

TEST(LiveStream, AKeyWithALineBreakGoesWithoutHeaderAndFails) {
    FakeWsServer server;
    server.script({}, FakeWsServer::Mode::Refuse);
    StreamRun run(server.host(), kThem, 0.001);
    run.setup.key = "abc\r\nX-Injected: 1";
    run.start();
    run.thread.join();
    auto r = server.records();
    ASSERT_EQ(r.size(), 6u);
    for (const auto& rec : r) {
        EXPECT_FALSE(rec.headers.count("authorization"));
        EXPECT_FALSE(rec.headers.count("x-injected"));
    }
}

TEST(LiveStream, AServerThatAcceptsAndClosesIsAFailedAttempt) {
    for (auto mode : {FakeWsServer::Mode::AcceptThenClose, FakeWsServer::Mode::Drop}) {
        FakeWsServer server;
        server.script({}, mode);
        log::Capture logs;
        StreamRun run(server.host(), kThem, 0.001);
        run.start();
        // Chunks waiting do not turn the closes into a loop either.
        for (int i = 0; i < 5; ++i) run.chunks->send(chunk(100 * i, 0));
        run.thread.join();
        EXPECT_EQ(server.records().size(), 6u);
        EXPECT_EQ(warnings(logs), 6);
    }
}

TEST(LiveStream, ResultsThenCloseReconnectAtOnceWithTheNewOffset) {
    FakeWsServer server;
    server.on_frame = [](FakeWsServer::Peer& p, const FakeWsServer::Frame& f) {
        if (f.text && f.data == R"({"type":"CloseStream"})") p.close();
        if (f.text) return;
        if (p.index == 0) {
            p.send_text(results("before", 0.5, 0.75));
            p.close();
        } else {
            p.send_text(results("after", 0.5, 0.75));
        }
    };
    log::Capture logs;
    StreamRun run(server.host(), kThem, 1.0);  // a counted failure would wait 2 s
    run.start();
    run.chunks->send(chunk(2000, 0));
    // The second connection is open (its keep-alive came) before the next chunk is sent.
    ASSERT_TRUE(server.wait_until([](const Records& r) { return r.size() == 2 && !r[1].frames.empty(); }));
    run.chunks->send(chunk(9000, 0));
    ASSERT_TRUE(testkit::wait_for([&] { return run.lines().size() == 2; }, 10s));
    auto r = server.records();
    EXPECT_LT(r[1].at - r[0].at, 1500ms);
    auto lines = run.lines();
    EXPECT_EQ(lines[0].text, "before");
    EXPECT_EQ(lines[0].start_ms, 2500u);
    EXPECT_EQ(lines[1].text, "after");
    EXPECT_EQ(lines[1].start_ms, 9500u);
    EXPECT_TRUE(logs.contains("live transcript: stream closed; reconnecting"));
    EXPECT_EQ(warnings(logs), 0);
    run.finish();
}

TEST(LiveStream, BinaryPingAndOtherMessagesAreIgnored) {
    FakeWsServer server;
    server.on_frame = [](FakeWsServer::Peer& p, const FakeWsServer::Frame& f) {
        if (f.text) return;
        p.ping();
        p.send_binary(results("binary", 0, 1));
        p.send_text(R"({"type":"Metadata"})");
        p.send_text("not json");
        p.send_text(results("text", 0, 1));
    };
    StreamRun run(server.host(), kThem);
    run.start();
    run.chunks->send(chunk(0, 0));
    ASSERT_TRUE(testkit::wait_for([&] { return !run.lines().empty(); }, 10s));
    run.finish();
    auto lines = run.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "text");
    EXPECT_EQ(server.records().size(), 1u);  // one connection throughout
}

// The TLS road: a certificate the system store trusts (here through SSL_CERT_FILE, which the
// store reads) naming 127.0.0.1 carries the stream; the same server untrusted is refused.
TEST(LiveStream, TlsNeedsACertificateTheSystemTrusts) {
    FakeWsServer server(FakeWsServer::Transport::Tls);
    server.on_frame = [](FakeWsServer::Peer& p, const FakeWsServer::Frame& f) {
        if (!f.text) p.send_text(results("secure", 0.1, 0.4));
    };
    testkit::TempDir dir;
    testkit::write_text(dir / "trusted.pem", server.certificate_pem());
    {
        testkit::ScopedEnv trust("SSL_CERT_FILE", (dir / "trusted.pem").string());
        log::Capture logs;
        StreamRun run(server.host(), kThem);
        run.start();
        run.chunks->send(chunk(700, 0));
        ASSERT_TRUE(testkit::wait_for([&] { return !run.lines().empty(); }, 10s));
        run.finish();
        EXPECT_EQ(run.lines()[0].text, "secure");
        EXPECT_EQ(run.lines()[0].start_ms, 800u);
        EXPECT_EQ(warnings(logs), 0);
        auto r = server.records();
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r[0].target, kFixed);
        EXPECT_EQ(r[0].headers["authorization"], "Token k");

        // Trusted, but for another name: refused as well.
        log::Capture wrong_name;
        const std::string port = server.host().substr(server.host().rfind(':'));
        StreamRun other("https://localhost" + port, kThem, 0.001);
        other.start();
        // (Were the name not checked, the stream would run on: the run's end closes it then.)
        EXPECT_TRUE(testkit::wait_for([&] { return other.done.load(); }, 10s));
        EXPECT_EQ(warnings(wrong_name), 6);
        EXPECT_TRUE(other.lines().empty());
    }
    log::Capture logs;
    StreamRun untrusted(server.host(), kThem, 0.001);
    untrusted.start();
    untrusted.thread.join();
    EXPECT_EQ(warnings(logs), 6);
    EXPECT_TRUE(logs.contains("certificate verify failed"));
}

TEST(LiveStream, ASelfSignedCertificateIsAFailedAttempt) {
    testnet::SelfSignedServer tls;
    log::Capture logs;
    StreamRun run("https://127.0.0.1:" + std::to_string(tls.port()), kThem, 0.001);
    run.start();
    run.thread.join();
    EXPECT_EQ(warnings(logs), 6);
    EXPECT_TRUE(logs.contains("certificate verify failed"));
}
