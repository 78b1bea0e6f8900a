// Oversized arguments through the running program, a headless test copy driven over its bridge:
// a text over its kind's limit and an archive over its size are refused with their sentence
// before anything is read or stored.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/json.hpp"
#include "shell/bridge.hpp"
#include "testkit/program.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

struct Program {
    testkit::TempDir d;
    stdfs::path data = d / "data";
    stdfs::path answers = d / "dialog answers.json";
    std::unique_ptr<testkit::HeadlessProgram> run;

    Program() {
        testkit::HeadlessOptions o;
        o.env = {{"MONDREL_FAKE_DIALOGS", answers.string()}};
        o.read_limit = 60s;
        run = std::make_unique<testkit::HeadlessProgram>(data, d.path(), o);
    }
    // The answer's JSON text, or "error: {sentence}".
    std::string post(const std::string& name, const json::Json& body = json::Json::object()) {
        auto res = run->post(name, body.dump(), {{shell::kLabelHeader, "main"}});
        if (!res.status) return "no answer";
        if (res.status == 200) return res.body;
        auto j = json::parse(res.body);
        return j && j->is_string() ? "error: " + j->get<std::string>() : res.body;
    }
};

constexpr size_t kKiB = 1024, kMiB = 1024 * 1024;

}  // namespace

TEST(TextLimits, ATextOverItsLimitIsRefusedAndNothingIsStored) {
    Program p;
    ASSERT_TRUE(p.run->ready()) << p.run->error();
    const std::string settings = p.post("get_settings");
    ASSERT_EQ(settings.rfind("{", 0), 0u) << settings;
    const std::string line_error = "error: That text is longer than 64 KiB; nothing was changed";
    const std::string over(64 * kKiB + 1, 'x');

    struct Case {
        const char* command;
        json::Json body;
    } cases[] = {
        {"gpu_set_card", {{"luid", over}, {"name", "Card"}}},
        {"gpu_set_card", {{"luid", "1"}, {"name", over}}},
        {"notes_rename", {{"id", 1}, {"title", over}}},
        {"notes_add_tag", {{"id", 1}, {"tag", over}}},
        {"notes_speaker", {{"id", 1}, {"key", "S1"}, {"name", over}}},
        {"notes_edit_line", {{"id", 1}, {"index", 0}, {"text", over}}},
        {"set_model_chip", {{"kind", "ai"}, {"value", over}}},
        {"search_query", {{"query", std::string(8 * kMiB, 'q')}, {"filters", json::Json::object()}}},
    };
    for (const auto& c : cases) EXPECT_EQ(p.post(c.command, c.body), line_error) << c.command;

    // A text anywhere inside an object argument holds the same limit: a value deep in the
    // settings record, a key, an item of a list.
    auto parsed = json::parse(settings);
    ASSERT_TRUE(parsed);
    json::Json deep = *parsed, keyed = *parsed, listed = *parsed;
    deep["speech"]["primary"] = over;
    keyed["speech"][over] = true;
    listed["dictionary"] = json::Json::array({json::Json::object({{"from", "a"}, {"to", over}})});
    for (const auto& s : {deep, keyed, listed})
        EXPECT_EQ(p.post("save_settings", {{"settings", s}}), line_error);

    EXPECT_EQ(p.post("dictionary_import", {{"text", std::string(16 * kMiB + 1, 'w')}}),
              "error: That text is longer than 16 MiB; nothing was changed");
    EXPECT_EQ(p.post("get_settings"), settings);

    // At the limit the text goes through.
    const std::string at(64 * kKiB, 'y');
    auto stored = json::parse(p.post("gpu_set_card", {{"luid", at}, {"name", "Card"}}));
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["speech"]["gpu_card"]["luid"], at);
}

TEST(TextLimits, AnArchiveOverItsSizeIsRefusedBeforeItIsRead) {
    Program p;
    ASSERT_TRUE(p.run->ready()) << p.run->error();
    const std::string settings = p.post("get_settings");
    // A sparse file: its size is told without a byte on the disk.
    const stdfs::path big = p.d / "big.zip";
    testkit::write_text(big, "");
    stdfs::resize_file(big, 512 * kMiB + 1);
    testkit::write_text(p.answers, json::Json::array({big.string()}).dump());
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(p.post("account_import"), "error: The archive is larger than 512 MiB; nothing was imported");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_EQ(p.post("get_settings"), settings);
}
