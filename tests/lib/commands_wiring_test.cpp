// The wiring of the commands in the real program: the start sets a body for every command of the
// table except those still waiting for theirs, and no body for a name the table lacks (that
// stops the program at its start, so a start that reaches its bridge shows it). A command in the
// list below answers "Not available yet"; one that got its body must leave the list.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "commands/dispatcher.hpp"
#include "testkit/program.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

// The table's commands whose bodies are not built yet.
const std::set<std::string> kWithoutBody = {
    "ask_recent", "ask_recent_delete", "ask_recent_clear", "ask_templates_defaults",
    "ask_template_prompt", "search_info", "brand_logo_set", "brand_logo_remove", "brand_logo_raster",
    "brand_logos", "notes_branded", "notes_copy_email", "notes_open_mail", "search_folders",
    "search_folders_add", "ext_note_get", "ext_note_audio", "ext_note_reveal", "notes_resummary_estimate",
    "notes_resummary", "connectors_status", "connectors_set",
    "search_ask", "brand_logo_pick", "search_folders_pick", "search_folders_rescan",
    "ext_note_copy", "search_folder_copy",
};

}  // namespace

TEST(CommandWiring, TheRealStartSetsABodyForEveryTableCommandThatHasOne) {
    testkit::TempDir d;
    testkit::HeadlessOptions o;
    o.env["MONDREL_LOG"] = "debug";
    testkit::HeadlessProgram program(d / "data", d.path(), o);
    ASSERT_TRUE(program.ready()) << program.error();
    std::optional<std::set<std::string>> without;
    const auto reported = [&] { return testkit::log_words_after(d / "data", "commands without a body: "); };
    ASSERT_TRUE(testkit::wait_for([&] { return (without = reported()).has_value(); }, 15s));

    std::set<std::string> table;
    for (const auto& c : commands::all_commands()) table.insert(std::string(c.name));
    for (const auto& name : kWithoutBody) EXPECT_TRUE(table.count(name)) << name << " is not in the command table";
    for (const auto& name : *without)
        EXPECT_TRUE(kWithoutBody.count(name)) << name << " has no body although its library is built";
    for (const auto& name : kWithoutBody)
        EXPECT_TRUE(without->count(name)) << name << " has its body now: take it off the list";

    // Through the bridge: one of each kind answers as its body or its placeholder says.
    EXPECT_EQ(program.post("ask_recent").body, R"("Not available yet: ask_recent")");
    EXPECT_EQ(program.post("setup_step", R"({"step": "x"})").body,
              R"("invalid args `step` for command `setup_step`: invalid type: string \"x\", expected u32")");
    EXPECT_TRUE(program.end());
}
