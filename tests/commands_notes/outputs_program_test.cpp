// The computer's sound outputs as the recording bar lists them, from the running program: a
// private sound server with one null sink, and no sound server at all.
#include <gtest/gtest.h>

#include "../audio/pulse_daemon.hpp"
#include "core/json.hpp"
#include "testkit/program.hpp"

using namespace mondrel;
using namespace std::chrono_literals;

TEST(NotesOutputs, TheServersSinksWithTheDefaultsName) {
    testaudio::PulseDaemon daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.start_error();
    testkit::TempDir d;
    testkit::HeadlessProgram p(d / "data", d.path());
    ASSERT_TRUE(p.ready()) << p.error();
    auto r = p.post("notes_outputs");
    ASSERT_EQ(r.status, 200) << r.body;
    auto v = json::parse(r.body);
    ASSERT_TRUE(v.ok()) << r.body;
    ASSERT_TRUE((*v)["default_name"].is_string()) << r.body;
    bool found = false;
    for (auto& o : (*v)["devices"])
        if (o["id"] == "pulse:nullsink") {
            found = true;
            EXPECT_EQ(o["name"], (*v)["default_name"]) << r.body;
        }
    EXPECT_TRUE(found) << r.body;
}

TEST(NotesOutputs, NoSoundServerListsNothing) {
    testkit::TempDir d;
    testkit::HeadlessOptions o;
    o.env = {{"PULSE_SERVER", "unix:" + (d / "no-server").string()}};
    testkit::HeadlessProgram p(d / "data", d.path(), o);
    ASSERT_TRUE(p.ready()) << p.error();
    auto r = p.post("notes_outputs");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"default_name":null,"devices":[]})");
}
