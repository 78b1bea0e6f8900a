#include "platform_dialogs/file_dialogs.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using platform::DialogRequest;
using testkit::ScopedEnv;
using testkit::TempDir;

namespace {

DialogRequest save_request() {
    DialogRequest r;
    r.kind = DialogRequest::Kind::Save;
    r.title = "Export dictionary";
    r.start_folder = "/start here";
    r.proposed_name = "x.txt";
    r.filters = {{"Text", {"txt"}}};
    return r;
}

}  // namespace

TEST(ScriptedDialogs, AnswersInOrderThenCancelsAndLogsEveryRequest) {
    TempDir d;
    testkit::write_text(d / "answers.json", R"(["/a/b c.txt", null, "https://elsewhere.test/x"])");
    auto dialogs = platform::make_scripted_dialogs((d / "answers.json").string());
    EXPECT_EQ(dialogs->ask(save_request()), std::optional<std::string>("/a/b c.txt"));
    DialogRequest pick;
    pick.kind = DialogRequest::Kind::PickFolder;
    pick.title = "Choose the Audio folder";
    EXPECT_EQ(dialogs->ask(pick), std::nullopt);
    EXPECT_EQ(dialogs->ask(pick), std::optional<std::string>("https://elsewhere.test/x"));
    EXPECT_EQ(dialogs->ask(pick), std::nullopt);  // answers ran out

    const std::string log = testkit::read_text(d / "answers.json.log");
    EXPECT_EQ(log.substr(0, log.find('\n')),
              R"({"kind":"save","title":"Export dictionary","start_folder":"/start here","proposed_name":"x.txt",)"
              R"("filters":[{"name":"Text","extensions":["txt"]}]})");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4);
    EXPECT_NE(log.find(R"({"kind":"folder","title":"Choose the Audio folder","start_folder":"","proposed_name":"",)"
                       R"("filters":[]})"),
              std::string::npos);
}

TEST(ScriptedDialogs, TheFileIsReadAgainAtEachRequest) {
    TempDir d;
    auto dialogs = platform::make_scripted_dialogs((d / "answers.json").string());
    EXPECT_EQ(dialogs->ask(save_request()), std::nullopt);  // no file yet: a cancel
    testkit::write_text(d / "answers.json", R"([null, "/second"])");
    EXPECT_EQ(dialogs->ask(save_request()), std::optional<std::string>("/second"));
}

TEST(FileDialogs, TheHookIsHonouredOnlyInATestCopy) {
    TempDir d;
    testkit::write_text(d / "answers.json", R"(["/picked"])");
    ScopedEnv hook("MONDREL_FAKE_DIALOGS", (d / "answers.json").string());
    ScopedEnv headless("MONDREL_HEADLESS", "1");
    {
        ScopedEnv data("MONDREL_DATA_DIR", std::nullopt);
        auto dialogs = platform::make_file_dialogs(nullptr);
        EXPECT_EQ(dialogs->ask(save_request()), std::nullopt);
        EXPECT_FALSE(std::filesystem::exists(d / "answers.json.log"));
    }
    ScopedEnv data("MONDREL_DATA_DIR", (d / "data").string());
    auto dialogs = platform::make_file_dialogs(nullptr);
    EXPECT_EQ(dialogs->ask(save_request()), std::optional<std::string>("/picked"));
}

TEST(FileDialogs, AHeadlessRunWithoutTheHookCancels) {
    ScopedEnv hook("MONDREL_FAKE_DIALOGS", std::nullopt);
    ScopedEnv headless("MONDREL_HEADLESS", "1");
    bool posted = false;
    auto dialogs = platform::make_file_dialogs([&posted](std::function<void()>) { return posted = true; });
    EXPECT_EQ(dialogs->ask(save_request()), std::nullopt);
    EXPECT_FALSE(posted);
}
