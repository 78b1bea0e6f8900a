// The live transcript through the running program: under a private X server, with a Deepgram key
// in a keyring of its own and the cloud hosts pointed at a WebSocket server on 127.0.0.1, the
// record key opens one stream per side that carries the meeting's sound, the words the server
// sends back reach the transcript, and the key again closes both streams the way Deepgram asks.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <mutex>
#include <set>

#include "core/text.hpp"
#include "hotkey/xtestkit.hpp"
#include "live_fake_ws.hpp"
#include "testkit/program.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

using testkit::wait_for;
using Server = testlive::FakeWsServer;

std::string tone(double step, int seconds) {
    std::vector<int16_t> v(size_t(seconds) * 16000);
    for (size_t i = 0; i < v.size(); ++i) v[i] = int16_t(6000.0 * std::sin(double(i) * step));
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 2);
}

void press_notes_key(xtest::Client& user) {
    user.press("Control_L");
    user.press("Alt_L");
    user.press("n");
    user.release("n");
    user.release("Alt_L");
    user.release("Control_L");
}

std::string final_result(const std::string& word) {
    return R"({"type":"Results","is_final":true,"channel":{"alternatives":[{"words":[{"word":")" + word +
           R"(","punctuated_word":")" + word + R"(","start":0.1,"end":0.6}]}]}})";
}

std::vector<const Server::Frame*> binary_frames(const Server::Record& r) {
    std::vector<const Server::Frame*> out;
    for (const auto& f : r.frames)
        if (!f.text) out.push_back(&f);
    return out;
}

// The connections that asked for a WebSocket: the live streams. A stopped note's transcript is
// asked for over plain HTTP of the same host, and comes at a moment of its own.
std::vector<const Server::Record*> streams_of(const std::vector<Server::Record>& rs) {
    std::vector<const Server::Record*> out;
    for (const auto& r : rs) {
        const auto up = r.headers.find("upgrade");
        if (up != r.headers.end() && text::ascii_iequals(up->second, "websocket")) out.push_back(&r);
    }
    return out;
}

bool closed_stream(const Server::Record& r) {
    for (const auto& f : r.frames)
        if (f.text && f.data == R"({"type":"CloseStream"})") return true;
    return false;
}

}  // namespace

TEST(LiveRoad, TheRecordKeyStreamsBothSidesAndShowsTheWordsTheServerSends) {
    if (!std::getenv("MONDREL_KEYRING_SESSION")) GTEST_SKIP() << "needs keyring_session.sh";
    xtest::Xvfb x;
    ASSERT_TRUE(x.ok());
    testkit::TempDir d;
    const stdfs::path data = d / "data", feed = d / "feed";
    stdfs::create_directories(data);
    stdfs::create_directories(feed);
    const std::string mic = tone(0.02, 30), them = tone(0.03, 30);
    std::ofstream(feed / "mic.pcm", std::ios::binary) << mic;
    std::ofstream(feed / "them.pcm", std::ios::binary) << them;
    testkit::write_text(data / "settings.json", R"({"schema": 8, "notes": {"live_transcript": true, "folder": ")" +
                                                    (d / "Notes").string() + R"("}})");

    // Each connection gets one final result on its first sound, with a word of its own; the first
    // recording's CloseStream is answered the way Deepgram does, by closing; the second
    // recording's streams are left open, so that the program's end finds them reading.
    Server server;
    std::mutex m;
    std::set<size_t> answered;
    server.on_frame = [&](Server::Peer& p, const Server::Frame& f) {
        if (f.text) {
            if (f.data == R"({"type":"CloseStream"})" && p.index < 2) p.close();
            return;
        }
        if (f.data.empty()) return;
        {
            std::lock_guard<std::mutex> g(m);
            if (!answered.insert(p.index).second) return;
        }
        p.send_text(final_result(p.index == 0 ? "Brindlewood" : "Quillfeather"));
    };

    testkit::HeadlessOptions o;
    o.env = {{"MONDREL_FAKE_NOTES", feed.string()},
             {"MONDREL_TONES_SILENT", "1"},
             {"MONDREL_TEST_PROVIDERS_URL", server.host()},
             {"MONDREL_KEYS_SERVICE", "com.example.live-road"}};
    o.unset = {"MONDREL_TEST_HANDOFF", "MONDREL_PILL_DEMO"};  // DISPLAY stays: the keys need it
    o.bridge_limit = 20s;
    testkit::HeadlessProgram program(data, d.path(), o);
    ASSERT_TRUE(program.ready()) << program.error();
    const stdfs::path log = data / "logs" / "mondrel.log";

    // The key, saved the way the provider page saves it.
    const auto saved = program.post("set_key", R"({"provider": "deepgram", "key": "dg-test-7141"})");
    ASSERT_EQ(saved.status, 200) << saved.body;
    ASSERT_EQ(testkit::lines_with(log, "deepgram key saved"), 1) << testkit::read_text(log);

    xtest::Client user;
    ASSERT_TRUE(user.ok());
    ASSERT_TRUE(testkit::wait_dictation_key(log, 20s)) << testkit::read_text(log);

    press_notes_key(user);
    ASSERT_TRUE(wait_for([&] { return testkit::lines_with(log, "note 1 recording (manual, both)") == 1; }, 20s))
        << testkit::read_text(log);
    EXPECT_EQ(testkit::lines_with(log, "live transcript streaming"), 1) << testkit::read_text(log);

    // One stream per side, each carrying its side's sound.
    ASSERT_TRUE(server.wait_until([](const std::vector<Server::Record>& rs) {
        const auto streams = streams_of(rs);
        if (streams.size() < 2) return false;
        for (const auto* r : streams)
            if (binary_frames(*r).size() < 2) return false;
        return true;
    })) << testkit::read_text(log);
    const auto records = server.records();
    const auto streams = streams_of(records);
    ASSERT_EQ(streams.size(), 2u);
    int mic_streams = 0, them_streams = 0;
    for (const auto* stream : streams) {
        const auto& r = *stream;
        EXPECT_EQ(r.target.rfind("/v1/listen?", 0), 0u) << r.target;
        EXPECT_NE(r.target.find("model=nova-3"), std::string::npos) << r.target;
        EXPECT_NE(r.target.find("encoding=linear16"), std::string::npos) << r.target;
        EXPECT_NE(r.target.find("sample_rate=16000"), std::string::npos) << r.target;
        const auto h = r.headers.find("authorization");
        ASSERT_NE(h, r.headers.end());
        EXPECT_EQ(h->second, "Token dg-test-7141");
        const auto frames = binary_frames(r);
        std::string sent;
        for (const auto* f : frames) sent += f->data;
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.size() % 2, 0u);
        // The bytes are the side's samples as the note keeps them: one run of that side's spool
        // file, never of the other's.
        const stdfs::path spool = data / "notes-spool" / "1";
        auto in_spool = [&](const char* side) {
            return testkit::read_text(spool / side).find(sent) != std::string::npos;
        };
        EXPECT_TRUE(wait_for([&] { return in_spool("mic.pcm") || in_spool("them.pcm"); }, 20s))
            << "a stream's bytes are in neither side's spool file";
        const bool is_mic = in_spool("mic.pcm"), is_them = in_spool("them.pcm");
        EXPECT_FALSE(is_mic && is_them);
        mic_streams += is_mic;
        them_streams += is_them;
    }
    EXPECT_EQ(mic_streams, 1);
    EXPECT_EQ(them_streams, 1);

    // The words come into the transcript.
    EXPECT_TRUE(wait_for([&] { return testkit::lines_with(log, "live: other 1 words: shown as") == 1; }, 20s))
        << testkit::read_text(log);
    EXPECT_TRUE(wait_for([&] { return testkit::lines_with(log, "live: mic 1 words: shown as the user") == 1; }, 20s))
        << testkit::read_text(log);

    // The key again: both streams are told the sound has ended.
    press_notes_key(user);
    EXPECT_TRUE(server.wait_until([](const std::vector<Server::Record>& rs) {
        const auto streams = streams_of(rs);
        if (streams.size() != 2) return false;
        for (const auto* r : streams)
            if (!closed_stream(*r)) return false;
        return true;
    })) << testkit::read_text(log);
    EXPECT_TRUE(wait_for([&] { return testkit::lines_with(log, "note 1 stopped after") == 1; }, 20s))
        << testkit::read_text(log);
    EXPECT_EQ(testkit::lines_with(log, "live transcript: connect failed"), 0) << testkit::read_text(log);

    // A second recording, and the program ends while its streams run: they end with it.
    press_notes_key(user);
    EXPECT_TRUE(server.wait_until([](const std::vector<Server::Record>& rs) {
        const auto streams = streams_of(rs);
        if (streams.size() != 4) return false;
        for (size_t i = 2; i < 4; ++i)
            if (binary_frames(*streams[i]).empty()) return false;
        return true;
    })) << testkit::read_text(log);
    EXPECT_TRUE(program.end(10s));
    EXPECT_EQ(testkit::lines_with(log, "did not end in time"), 0) << testkit::read_text(log);
}
