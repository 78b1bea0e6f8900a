// The settings screens' commands in the running program: a headless test copy over a private
// sound server, with a history.db and a notes.db made before it starts.
#include <gtest/gtest.h>

#include "audio/pulse_daemon.hpp"
#include "core/json.hpp"
#include "history/history.hpp"
#include "notes/db.hpp"
#include "testkit/program.hpp"

namespace mondrel::commands {
namespace {

using namespace std::chrono_literals;
using testkit::wait_for;

TEST(ScreensRunning, UsageReportMicrophonesAndSetupThroughTheBridge) {
    testaudio::PulseDaemon pa;
    ASSERT_TRUE(pa.ok()) << pa.start_error();
    testkit::TempDir d;
    const auto data = d / "data";
    std::filesystem::create_directories(data);
    {
        auto h = history::open_db(data / "history.db").value();
        for (const char* at : {"2026-11-05T08:00:00+01:00", "2026-11-05T09:00:00+01:00", "2026-10-05T09:00:00+01:00"})
            ASSERT_TRUE(h->run("INSERT INTO dictations (created_at, text, raw_text, duration_ms, provider, model, "
                               "inserted_via) VALUES (?, 'w', 'w', 60000, 'groq', 'm', 'paste')",
                               {std::string(at)}));
        auto n = notes::open_notes_db(data / "notes.db").value();
        ASSERT_TRUE(n->run("INSERT INTO notes (created_at, title, folder, status, source, template, duration_ms, stt) "
                           "VALUES ('2026-11-05T10:00:00+01:00', 'Planning', 'f', 'ready', 'recording', 't', 1800000, "
                           "'On this PC')"));
    }
    // The update feed: a closed loopback port.
    testkit::HeadlessOptions o;
    o.env = {{"MONDREL_UPDATE_URL", "https://127.0.0.1:9/channels/stable.json"}};
    testkit::HeadlessProgram p(data, d.path(), o);
    ASSERT_TRUE(p.ready()) << p.error();
    auto call = [&](const std::string& name, const std::string& body = "{}") {
        auto r = p.post(name, body);
        return r.status ? r.body : std::string("no answer");
    };

    // The dictation core comes up shortly after the bridge.
    std::string report;
    ASSERT_TRUE(wait_for(
        [&] { return (report = call("usage_report", R"({"month":"2026-11"})")).find("Still starting") == std::string::npos; },
        15s))
        << report;
    auto r = json::parse(report).value();
    EXPECT_EQ(r["dictations"], 2) << report;
    EXPECT_EQ(r["dictation_ms"], 120000) << report;
    EXPECT_EQ(r["meetings"], 1) << report;
    ASSERT_EQ(r["rows"].size(), 2u) << report;
    EXPECT_EQ(r["rows"][0]["label"], "Planning");
    EXPECT_EQ(r["rows"][0]["providers"], "On this PC");
    EXPECT_EQ(r["rows"][1]["label"], "Dictation (2)");
    EXPECT_EQ(r["rows"][1]["providers"], "Groq");

    auto inputs = json::parse(call("list_inputs")).value();
    EXPECT_EQ(inputs["devices"].size(), 3u) << inputs.dump();
    EXPECT_TRUE(inputs["default_name"].is_string()) << inputs.dump();
    EXPECT_EQ(call("mic_level"), "0.0");

    EXPECT_EQ(call("setup_step", R"({"step":4})"), "null");
    EXPECT_EQ(call("setup_skip"), "null");
    auto onboarding = [&] { return json::parse(testkit::read_text(data / "settings.json")).value()["onboarding"]; };
    EXPECT_EQ(onboarding(), (json::Json{{"completed", true}, {"step", 4}}));
    EXPECT_EQ(call("setup_restart"), "null");
    EXPECT_EQ(onboarding(), (json::Json{{"completed", false}, {"step", 1}}));
    EXPECT_EQ(call("install_update"), R"("No update is ready")");
}

}  // namespace
}  // namespace mondrel::commands
