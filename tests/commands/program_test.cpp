// The History screen's and the hotkey commands in the real program: a headless test copy on a
// private X server, driven over its loopback bridge, with another X client beside it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/json.hpp"
#include "history/history.hpp"
#include "hotkey/xtestkit.hpp"
#include "testkit/program.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
using testkit::wait_for;

namespace {

const std::string kRecording("OggS\0\x02\x00\x00a recorded dictation\xff\x00\x01", 32);

struct Program {
    testkit::TempDir d;
    stdfs::path data = d / "data";
    std::unique_ptr<testkit::HeadlessProgram> run;
    httplib::Headers secret;
    int port = 0;

    bool start() {
        testkit::HeadlessOptions o;
        o.unset = {"MONDREL_TEST_HANDOFF", "MONDREL_PILL_DEMO"};
        o.read_limit = 20s;
        run = std::make_unique<testkit::HeadlessProgram>(data, d.path(), o);
        if (!run->ready()) return false;
        port = run->port();
        secret = run->auth();
        // The dictation core is up once the history answers.
        return wait_for([&] { return post("history_stats", "{}").status == 200; }, 20s);
    }

    using Reply = testkit::HeadlessProgram::Reply;
    Reply post(const std::string& name, const std::string& body, const std::string& window = "") {
        httplib::Headers h;
        if (!window.empty()) h.emplace("X-Quevra-Window", window);
        return run->post(name, body, h);
    }
    json::OJson value(const std::string& name, const std::string& body = "{}", const std::string& window = "") {
        Reply r = post(name, body, window);
        EXPECT_EQ(r.status, 200) << name << ": " << r.body;
        auto v = json::parse_ordered(r.body);
        return v ? *v : json::OJson("<not json>");
    }
    std::string error(const std::string& name, const std::string& body = "{}", const std::string& window = "") {
        Reply r = post(name, body, window);
        EXPECT_EQ(r.status, 400) << name << ": " << r.body;
        auto v = json::parse_ordered(r.body);
        return v && v->is_string() ? v->get<std::string>() : r.body;
    }
};

// Listens to the program's event stream from its own thread until stopped.
class EventTap {
public:
    explicit EventTap(Program& p) {
        t_ = std::thread([this, port = p.port, h = p.secret] {
            httplib::Client c("127.0.0.1", port);
            c.set_read_timeout(30s);
            c.Get("/events", h, [this](const char* data, size_t n) {
                std::lock_guard g(m_);
                text_.append(data, n);
                return !stop_.load();
            });
        });
        wait_for([&] { return !seen().empty(); }, 5s);  // ": connected"
    }
    ~EventTap() {
        stop_ = true;
        t_.join();
    }
    std::string seen() {
        std::lock_guard g(m_);
        return text_;
    }

private:
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::string text_;
    std::thread t_;
};

}  // namespace

TEST(DictationCommandsProgram, HistoryBytesCopyAndHotkeyPauseInTheRunningProgram) {
    xtest::Xvfb x;
    ASSERT_TRUE(x.ok());
    xtest::Client other;
    ASSERT_TRUE(other.ok());
    Program p;
    stdfs::create_directories(p.data);
    const stdfs::path ogg = p.data / "qvr-20270101-101010.ogg";
    testkit::write_text(ogg, kRecording);
    {
        auto db = history::open_db(p.data / history::kFileName);
        ASSERT_TRUE(db.ok());
        auto add = [&](const std::string& text, std::optional<std::string> audio) {
            auto st = (*db)->prepare(
                "INSERT INTO dictations (created_at, text, raw_text, duration_ms, provider, model, inserted_via, "
                "audio_path, status) VALUES ('2027-01-01T10:10:10+00:00', ?1, ?1, 900, 'groq', 'w', 'paste', ?2, 'ok')");
            st->bind(1, text).bind(2, audio);
            EXPECT_TRUE(st->run().ok());
        };
        add("with its recording", ogg.string());               // id 1
        add("never saved", std::nullopt);                      // id 2
        add("lost file", (p.data / "qvr-gone.ogg").string());  // id 3
    }
    // Another program holds the paste-last key (Alt+Shift+V) before ours starts.
    ASSERT_EQ(other.grab("v", xtest::kAlt | xtest::kShift), 0);
    ASSERT_TRUE(p.start());

    // The saved recording as raw bytes, and the sentences.
    Program::Reply audio = p.post("history_audio", R"({"id":1})");
    EXPECT_EQ(audio.status, 200);
    EXPECT_EQ(audio.type, "application/octet-stream");
    EXPECT_EQ(audio.body, kRecording);
    EXPECT_EQ(p.error("history_audio", R"({"id":2})"), "No recording");
    EXPECT_EQ(p.error("history_audio", R"({"id":3})"), "The recording is gone");
    EXPECT_EQ(p.error("history_audio", R"({"id":99})"), "Not found");
    EXPECT_EQ(p.value("history_list", R"({"query":"lost","limit":10,"offset":0})")[0]["id"], 3);

    // An ordinary copy on the X clipboard.
    EXPECT_EQ(p.value("history_copy", R"({"id":2})"), nullptr);
    EXPECT_EQ(xtest::xclip({"-o", "-selection", "clipboard"}), std::optional<std::string>("never saved"));

    // The hotkeys: ours holds Ctrl+Space; the paste-last key failed.
    json::OJson reg = p.value("registration");
    EXPECT_EQ(reg["dictate_error"], nullptr);
    EXPECT_TRUE(reg["paste_last_error"].is_string()) << reg.dump();
    EXPECT_FALSE(other.can_grab("space", xtest::kControl));

    json::OJson quiet = p.value("suspend_keys", R"({"on":true})");
    for (const auto& [k, v] : quiet.items()) EXPECT_EQ(v, nullptr) << k;
    EXPECT_EQ(quiet.size(), 6u);
    EXPECT_TRUE(other.can_grab("space", xtest::kControl));
    EXPECT_EQ(p.value("registration"), reg);  // the earlier failure is still what the page reads

    other.ungrab("v", xtest::kAlt | xtest::kShift);
    EventTap tap(p);
    json::OJson back = p.value("suspend_keys", R"({"on":false})");
    EXPECT_EQ(back["dictate_error"], nullptr);
    EXPECT_EQ(back["paste_last_error"], nullptr);
    EXPECT_FALSE(other.can_grab("space", xtest::kControl));
    EXPECT_FALSE(other.can_grab("v", xtest::kAlt | xtest::kShift));
    EXPECT_EQ(p.value("registration"), back);
    EXPECT_TRUE(wait_for([&] { return tap.seen().find("\"event\":\"registration\"") != std::string::npos; }, 5s))
        << tap.seen();

    // The test hook, the accepting window from the caller, the pill's microphone switch.
    EXPECT_EQ(p.value("test_hotkey", R"({"event":"esc"})"), nullptr);
    EXPECT_EQ(p.error("test_hotkey", R"({"event":"ESC"})"), "Unknown event");
    EXPECT_EQ(p.value("set_accept_dictation", R"({"on":true})", "main"), nullptr);
    EXPECT_EQ(p.value("dictation_cancel"), nullptr);
    EXPECT_EQ(p.value("pill_action", R"({"action":"use_mic:"})"), nullptr);
    auto settings = json::parse(testkit::read_text(p.data / "settings.json"));
    ASSERT_TRUE(settings.ok());
    EXPECT_EQ((*settings)["audio"]["input_device"], "");
    EXPECT_TRUE(wait_for([&] { return tap.seen().find("\"event\":\"setup-changed\"") != std::string::npos; }, 5s));
    EXPECT_EQ(p.value("pill_action", R"({"action":"open:history"})"), nullptr);
    EXPECT_TRUE(wait_for(
        [&] { return tap.seen().find(R"("event":"navigate","payload":"history","target":"main")") != std::string::npos; },
        5s))
        << tap.seen();
}
