// Settings changes whose save fails, in the running program: a headless test copy driven over its
// bridge, with the settings file's temporary name taken so that the write fails the way a full
// disk makes it fail (a link to /dev/full), or the way a folder in its place does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "core/json.hpp"
#include "testkit/program.hpp"

namespace mondrel {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
using testkit::wait_for;

struct Program {
    testkit::TempDir d;
    stdfs::path data = d / "data";
    std::unique_ptr<testkit::HeadlessProgram> run;

    void start() {
        run = std::make_unique<testkit::HeadlessProgram>(data, d.path());
        ASSERT_TRUE(run->ready()) << run->error();
        ASSERT_TRUE(wait_for([&] { return run->post("get_settings").status == 200; }, 20s));
    }
    // The answer's JSON text, or "error: {sentence}".
    std::string post(const std::string& name, const json::Json& body = json::Json::object()) {
        auto res = run->post(name, body.dump());
        if (!res.status) return "no answer";
        if (res.status == 200) return res.body;
        auto j = json::parse(res.body);
        return j && j->is_string() ? "error: " + j->get<std::string>() : res.body;
    }
    json::Json settings() { return json::parse(post("get_settings")).value_or(json::Json()); }
    json::Json file() { return json::parse(testkit::read_text(data / "settings.json")).value_or(json::Json()); }
};

TEST(SaveFailureRunning, EveryChangeThatCannotBeSavedSaysSoAndTheNextGoodSaveWritesIt) {
    Program p;
    ASSERT_NO_FATAL_FAILURE(p.start());
    const stdfs::path tmp = p.data / "settings.json.tmp";

    struct Case {
        std::string what;
        std::string cause;
        std::function<void()> block;
        std::function<std::string()> change;
        std::function<bool(const json::Json&)> has_it;
    };
    const Case cases[] = {
        {"save_settings, disk full", "No space left on device (os error 28)",
         [&] { stdfs::create_symlink("/dev/full", tmp); },
         [&] {
             json::Json s = p.settings();
             s["profile"]["name"] = "Ilsa Varrow";
             return p.post("save_settings", {{"settings", s}});
         },
         [](const json::Json& s) { return s["profile"]["name"] == "Ilsa Varrow"; }},
        {"dictionary_import (on the command pool), a folder in the way", "Is a directory (os error 21)",
         [&] { stdfs::create_directory(tmp); },
         [&] { return p.post("dictionary_import", {{"text", "Quorbelline\n"}}); },
         [](const json::Json& s) {
             for (const auto& v : s["dictionary"]["vocabulary"])
                 if (v == "Quorbelline") return true;
             return false;
         }},
        {"gpu_set_enabled, the same folder", "Is a directory (os error 21)", [] {},
         [&] { return p.post("gpu_set_enabled", {{"enabled", false}}); },
         [](const json::Json& s) { return s["speech"]["use_gpu"] == false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.block();
        EXPECT_EQ(c.change(), "error: Couldn't save the settings: " + c.cause);
        EXPECT_TRUE(c.has_it(p.settings()));  // kept in memory
        EXPECT_FALSE(c.has_it(p.file()));
    }
    EXPECT_GE(testkit::lines_with(p.data / "logs" / "mondrel.log",
                                  "saving settings failed: No space left on device (os error 28)"), 1);

    // The next good save writes every change kept in memory.
    stdfs::remove(tmp);
    EXPECT_EQ(p.post("setup_step", {{"step", 2}}), "null");
    const json::Json file = p.file();
    for (const Case& c : cases) EXPECT_TRUE(c.has_it(file)) << c.what;
    EXPECT_EQ(file["onboarding"]["step"], 2);
    EXPECT_TRUE(p.run->end());
}

// A save that can't go on (settings.json's temporary name is a pipe nobody reads yet, so the
// write waits) holds up no other command: the page's next calls are answered at once, the
// change already in memory, and the save's own answer comes when it ends.
TEST(SaveFailureRunning, AStuckSaveHoldsUpNoOtherCommand) {
    Program p;
    ASSERT_NO_FATAL_FAILURE(p.start());
    const stdfs::path tmp = p.data / "settings.json.tmp";
    ASSERT_EQ(::mkfifo(tmp.c_str(), 0600), 0);

    json::Json s = p.settings();
    s["profile"]["name"] = "Yannick Orvel";
    std::promise<std::string> saved;
    std::thread saving([&] {
        httplib::Client cli("127.0.0.1", p.run->port());
        cli.set_read_timeout(30s);
        auto r = cli.Post("/ipc/save_settings", p.run->auth(), json::Json{{"settings", s}}.dump(), "application/json");
        if (!r) return saved.set_value("no answer");
        auto j = json::parse(r->body);
        saved.set_value(r->status != 200 && j && j->is_string() ? "error: " + j->get<std::string>() : r->body);
    });
    auto answer = saved.get_future();
    // The save has reached the pipe once the record in memory has the change.
    EXPECT_TRUE(wait_for([&] { return p.settings()["profile"]["name"] == "Yannick Orvel"; }, 10s));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(p.post("app_info").substr(0, 1), "{");
    EXPECT_EQ(p.settings()["profile"]["name"], "Yannick Orvel");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);

    // A reader lets the write through; a pipe can't be flushed to disk, so that save fails.
    std::thread reader([&] {
        const int fd = ::open(tmp.c_str(), O_RDONLY);
        if (fd < 0) return;
        char buf[1 << 16];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
        ::close(fd);
    });
    EXPECT_EQ(answer.wait_for(20s), std::future_status::ready);
    reader.join();
    saving.join();
    EXPECT_EQ(answer.get(), "error: Couldn't save the settings: Invalid argument (os error 22)");
    EXPECT_TRUE(p.run->end());
}

}  // namespace
}  // namespace mondrel
