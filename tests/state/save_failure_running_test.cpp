// Settings changes whose save fails, in the running program: a headless test copy driven over its
// bridge, with the settings file's temporary name taken so that the write fails the way a full
// disk makes it fail (a link to /dev/full), or the way a folder in its place does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

}  // namespace
}  // namespace mondrel
