// Meeting names from window titles, and the log of naming and splitting decisions.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "notes/meeting_title.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::notes::meeting_title {
namespace {

using platform::AppKind;
namespace stdfs = std::filesystem;

std::optional<std::string> name_in(AppKind app, const std::string& title, const std::string& user = "Dana Scully") {
    auto c = from_windows(app, {AppWindow{title, true}}, user);
    if (!c) return std::nullopt;
    EXPECT_EQ(c->raw, title);
    return c->name;
}

TEST(MeetingTitle, NamesPerAppAndTheTitlesThatAreNoMeeting) {
    struct Case {
        AppKind app;
        std::string title;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {AppKind::Teams, "Weekly sync | Microsoft Teams", "Weekly sync"},
        {AppKind::Teams, "Chat | Microsoft Teams", std::nullopt},
        {AppKind::Teams, "Compact view | Weekly sync | Microsoft Teams", "Weekly sync"},
        {AppKind::Teams, "Compact view | Microsoft Teams", std::nullopt},
        {AppKind::Teams, "Planning | Orla Brandt | Microsoft Teams", "Planning"},
        {AppKind::Teams, "Planning | orla@brandt.test | Microsoft Teams", std::nullopt},
        {AppKind::Teams, "Meeting in General | Microsoft Teams", std::nullopt},
        {AppKind::Teams, "Weekly sync", std::nullopt},
        {AppKind::Browser, "Standup - Google Meet - Google Chrome", "Standup"},
        {AppKind::Browser, "Meet - abc-defg-hij - Google Chrome", std::nullopt},
        {AppKind::Browser, "Meet - Roadmap review - Mozilla Firefox", "Roadmap review"},
        {AppKind::Browser, "Standup - Google Meet - Work - Microsoft Edge", "Standup"},
        {AppKind::Browser, "Standup - Google Meet and 2 more pages - Microsoft Edge", "Standup"},
        {AppKind::Browser, "Planning | Microsoft Teams - Microsoft Edge", "Planning"},
        {AppKind::Browser, "Design review and 3 more pages - Work - Microsoft Edge", std::nullopt},
        {AppKind::Browser, "Standup \u2013 Google Meet \u2014 Firefox", "Standup"},
        {AppKind::Browser, "Recipes - Google Chrome", std::nullopt},
        {AppKind::Zoom, "Zoom Meeting", std::nullopt},
        {AppKind::Zoom, "Budget talk - Zoom", "Budget talk"},
        {AppKind::Cliq, "Design huddle - Zoho Cliq", "Design huddle"},
        {AppKind::Cliq, "Zoho Meeting | Quarterly numbers", "Quarterly numbers"},
        {AppKind::Cliq, "Support call with Pell", "Support call with Pell"},
        {AppKind::Cliq, "Inbox", std::nullopt},
        {AppKind::Slack, "  \u201cLaunch   plan\u201d ", "Launch plan"},
        {AppKind::Webex, "Webex", std::nullopt},
        {AppKind::Discord, "Untitled Meeting", std::nullopt},
        // The user's own name, a call with the user, a dial-in number, one letter.
        {AppKind::Slack, "dana scully", std::nullopt},
        {AppKind::Slack, "Dana", std::nullopt},
        {AppKind::Slack, "Call with Dana Scully", std::nullopt},
        {AppKind::Slack, "Call with Orla Brandt", "Call with Orla Brandt"},
        {AppKind::Slack, "8005551234", std::nullopt},
        {AppKind::Slack, "+1 800-555-1234", std::nullopt},
        {AppKind::Slack, "Q", std::nullopt},
        {AppKind::Slack, "(!)", std::nullopt},
        {AppKind::Other, "Retro 42", "Retro 42"},
    };
    for (const Case& c : cases) EXPECT_EQ(name_in(c.app, c.title), c.name) << c.title;
}

TEST(MeetingTitle, HiddenWindowsCountForNothingAndAMeetingWithSomeoneWinsLater) {
    const std::vector<AppWindow> windows = {{"Hidden plan - Zoom", false},
                                            {"Budget talk - Zoom", true},
                                            {"Zoom Meeting", true},
                                            {"Meeting with Orla Brandt - Zoom", true},
                                            {"Call with Pell Ostrander - Zoom", true}};
    auto c = from_windows(AppKind::Zoom, windows, "Dana Scully");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name, "Meeting with Orla Brandt");
    EXPECT_EQ(c->raw, "Meeting with Orla Brandt - Zoom");
    // Without one the first accepted name stays.
    auto first = from_windows(AppKind::Zoom, {windows[1], {"Other talk - Zoom", true}}, "");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, "Budget talk");
    EXPECT_FALSE(from_windows(AppKind::Zoom, {windows[0]}, ""));
}

TEST(MeetingTitle, BadTitlesChooseNothingAndDoNotCrash) {
    const std::string long_title(10'000, 'x');
    const std::vector<std::string> bad = {"",          "\xff\xfe\xfd", "\u200b\u200b", "\u201c\u201d",
                                          "\u2014 - \u2013", " | Microsoft Teams", "Meet - ", " - Zoom"};
    for (const std::string& t : bad)
        for (AppKind k : {AppKind::Teams, AppKind::Cliq, AppKind::Zoom, AppKind::Browser, AppKind::Slack})
            EXPECT_FALSE(from_windows(k, {{t, true}}, "Dana")) << t;
    // Long and ill-formed titles still give a name where one is there.
    auto c = from_windows(AppKind::Slack, {{long_title, true}}, "");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name.size(), 10'000u);
    auto mixed = from_windows(AppKind::Zoom, {{"Plan \xff review - Zoom", true}}, "");
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->name, "Plan \uFFFD review");
}

TEST(MeetingTitle, WindowsOfTheAppsProcessesOnly) {
    const std::vector<platform::ProcessEntry> procs = {{10, "zoom"}, {11, "python3"}, {12, "teams-for-linux"}};
    const std::vector<platform::X11Window> wins = {
        {10, "Budget talk - Zoom", true}, {11, "Budget talk - Zoom", true}, {10, "", true},
        {10, "Zoom", false},              {12, "Chat | Microsoft Teams", true}, {99, "Ghost - Zoom", true}};
    EXPECT_EQ(windows_of(AppKind::Zoom, procs, wins),
              (std::vector<AppWindow>{{"Budget talk - Zoom", true}, {"Zoom", false}}));
    EXPECT_EQ(windows_of(AppKind::Teams, procs, wins), (std::vector<AppWindow>{{"Chat | Microsoft Teams", true}}));
    EXPECT_TRUE(windows_of(AppKind::Webex, procs, wins).empty());
    EXPECT_TRUE(windows_of(AppKind::Other, procs, wins).empty());
}

TEST(MeetingTitleLog, KeepsTheLast200LinesWithSortedKeys) {
    testkit::TempDir d;
    FakeClock clock;
    const stdfs::path spool = d / "notes-spool";
    for (int i = 1; i <= 250; ++i)
        log(spool, i, AppKind::Browser, {{"Standup - Google Meet - Google Chrome", true}, {"Recipes - Google Chrome", true}},
            i % 2 ? std::optional<Chosen>(Chosen{"Standup - Google Meet - Google Chrome", "Standup"}) : std::nullopt,
            "on", "named", i == 250, clock);
    const std::string text = testkit::read_text(d / "logs" / "meeting-titles.jsonl");
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t nl = text.find('\n', at);
        ASSERT_NE(nl, std::string::npos) << "every line ends with a line feed";
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    ASSERT_EQ(lines.size(), 200u);
    EXPECT_NE(lines.front().find("\"note\":51,"), std::string::npos) << lines.front();
    auto last = json::parse_ordered(lines.back());
    ASSERT_TRUE(last.ok());
    std::vector<std::string> keys;
    for (auto it = last->begin(); it != last->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"app", "at", "chosen", "event", "mode", "note", "user_named", "windows"}));
    EXPECT_EQ((*last)["app"], "browser");
    EXPECT_EQ((*last)["chosen"], nullptr);
    EXPECT_EQ((*last)["user_named"], true);
    EXPECT_EQ((*last)["note"], 250);
    // Only browser windows that may show a meeting are kept.
    EXPECT_EQ(json::write((*last)["windows"]), R"([{"title":"Standup - Google Meet - Google Chrome","visible":true}])");
    auto before = json::parse_ordered(lines[198]);
    ASSERT_TRUE(before.ok());
    EXPECT_EQ(json::write((*before)["chosen"]), R"({"name":"Standup","raw":"Standup - Google Meet - Google Chrome"})");
    const std::string at = (*last)["at"];
    EXPECT_TRUE(at.size() >= 20 && at[4] == '-' && at[10] == 'T') << at;
}

TEST(MeetingTitleLog, AnUnreadableLogIsReplacedAndNoDataFolderLogsNothing) {
    testkit::TempDir d;
    FakeClock clock;
    stdfs::create_directories(d / "logs" / "meeting-titles.jsonl");  // a folder where the file should be
    log(d / "notes-spool", 7, AppKind::Zoom, {}, std::nullopt, "log", "would_split", false, clock);
    EXPECT_TRUE(stdfs::is_directory(d / "logs" / "meeting-titles.jsonl"));
    stdfs::remove(d / "logs" / "meeting-titles.jsonl");
    testkit::write_text(d / "logs" / "meeting-titles.jsonl", std::string("\xff\xfe not json\n"));
    log(d / "notes-spool", 8, AppKind::Zoom, {{"\xff bad", true}}, std::nullopt, "log", "would_split", false, clock);
    const std::string text = testkit::read_text(d / "logs" / "meeting-titles.jsonl");
    EXPECT_EQ(text.substr(0, 12), "\xff\xfe not json\n");
    EXPECT_NE(text.find("\"title\":\"\uFFFD bad\""), std::string::npos) << text;
    log("notes-spool", 9, AppKind::Zoom, {}, std::nullopt, "log", "split", false, clock);
}

}  // namespace
}  // namespace mondrel::notes::meeting_title
