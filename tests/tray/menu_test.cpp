// The tray menu at start-up, its tooltip, image size and the choices that act today.
#include <gtest/gtest.h>

#include "core/log.hpp"
#include "tray/menu.hpp"

using namespace mondrel;
using tray::Entry;

TEST(TrayMenu, ThirteenEntriesInOrder) {
    auto s = settings::Settings::defaults();
    s.notes.bar_hotkey = "Ctrl+Alt+B";
    auto m = tray::menu(s);
    struct Want {
        Entry::Kind kind;
        const char* id;
        const char* text;
        bool enabled;
    };
    const std::vector<Want> want = {
        {Entry::Kind::Item, "record", "Start recording", true},
        {Entry::Kind::Item, "show_bar", "Show recording bar (Ctrl+Alt+B)", true},
        {Entry::Kind::Item, "reset_bar", "Reset bar position", true},
        {Entry::Kind::Separator, "", "", true},
        {Entry::Kind::Item, "copy_last", "Copy last transcription", false},
        {Entry::Kind::Submenu, "recent", "Recent", false},
        {Entry::Kind::Separator, "", "", true},
        {Entry::Kind::Item, "open", "Open Quevra Voice", true},
        {Entry::Kind::Check, "pause", "Pause dictation", true},
        {Entry::Kind::Item, "update", "Check for updates", true},
        {Entry::Kind::Submenu, "", "Help", true},
        {Entry::Kind::Separator, "", "", true},
        {Entry::Kind::Item, "quit", "Quit", true},
    };
    ASSERT_EQ(m.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(m[i].kind, want[i].kind) << i;
        EXPECT_EQ(m[i].id, want[i].id) << i;
        EXPECT_EQ(m[i].text, want[i].text) << i;
        EXPECT_EQ(m[i].enabled, want[i].enabled) << i;
        EXPECT_FALSE(m[i].checked) << i;
    }
    EXPECT_TRUE(m[5].children.empty());
    ASSERT_EQ(m[10].children.size(), 4u);
    std::vector<std::pair<std::string, std::string>> help;
    for (auto& c : m[10].children) help.emplace_back(c.id, c.text);
    EXPECT_EQ(help, (std::vector<std::pair<std::string, std::string>>{{"manual", "Manual"},
                                                                      {"setup_restart", "Restart setup"},
                                                                      {"setup_skip", "Skip setup"},
                                                                      {"diagnostics", "Copy diagnostics"}}));
}

TEST(TrayMenu, ShowBarTextWithoutKey) {
    EXPECT_EQ(tray::show_bar_text(std::string("Ctrl+Alt+B")), "Show recording bar (Ctrl+Alt+B)");
    EXPECT_EQ(tray::show_bar_text(std::string("")), "Show recording bar");
    EXPECT_EQ(tray::show_bar_text(std::nullopt), "Show recording bar");
}

TEST(TrayMenu, TooltipAndIconSize) {
    EXPECT_EQ(tray::tooltip("Ctrl+Space"), "Quevra Voice \xE2\x80\x94 Ctrl+Space to dictate");
    const std::vector<std::pair<int, int>> sizes = {{0, 16},  {16, 16}, {17, 20}, {20, 20}, {21, 24},
                                                    {24, 24}, {25, 32}, {32, 32}, {33, 64}, {40, 64}};
    for (auto [w, want] : sizes) EXPECT_EQ(tray::icon_size(w), want) << w;
}

TEST(TrayMenu, PickPngByWidth) {
    auto png = [](uint8_t w) {
        std::vector<uint8_t> b(24, 0);
        b[19] = w;
        b[23] = w;
        return b;
    };
    auto a = png(16), b = png(24), c = png(64);
    std::vector<std::span<const uint8_t>> all = {a, b, c};
    EXPECT_EQ(tray::pick_png(all, 24), std::string(b.begin(), b.end()));
    EXPECT_EQ(tray::pick_png(all, 20), std::string(a.begin(), a.end()));
    EXPECT_EQ(tray::pick_png({}, 20), "");
}

TEST(TrayMenu, OpenAndQuitActOthersAreLogged) {
    int open = 0, quit = 0;
    tray::Actions a{[&] { ++open; }, [&] { ++quit; }};
    log::Capture cap;
    tray::on_menu("open", a);
    tray::on_menu("quit", a);
    tray::on_menu("record", a);
    EXPECT_EQ(open, 1);
    EXPECT_EQ(quit, 1);
    EXPECT_TRUE(cap.contains("tray item record not handled yet"));
}

TEST(TrayMenu, RecordingAndPausedDictationChangeTooltipRecordItemAndTick) {
    using R = tray::Condition::Recording;
    struct Case {
        R recording;
        bool paused;
        const char* tooltip;
        const char* record;
    };
    const Case cases[] = {
        {R::None, false, "Quevra Voice \xE2\x80\x94 Ctrl+Space to dictate", "Start recording"},
        {R::None, true, "Quevra Voice \xE2\x80\x94 dictation paused", "Start recording"},
        // The recording is named even while dictation is paused.
        {R::Running, true, "Quevra Voice \xC2\xB7 Recording a note. Click to show the recording bar.", "Stop recording"},
        {R::Paused, false, "Quevra Voice \xC2\xB7 Recording paused. Click to show the recording bar.", "Stop recording"},
    };
    for (const Case& c : cases) {
        tray::Condition now;
        now.recording = c.recording;
        now.dictation_paused = c.paused;
        EXPECT_EQ(tray::tooltip("Ctrl+Space", now), c.tooltip);
        auto m = tray::menu(settings::Settings::defaults(), now);
        ASSERT_EQ(m.size(), 13u);
        EXPECT_EQ(m[0].text, c.record);
        EXPECT_EQ(m[8].checked, c.paused);
    }
}

TEST(TrayMenu, RecentDictationsFillTheSubmenuAndEnableCopyLast) {
    tray::Condition now;
    EXPECT_FALSE(tray::menu(settings::Settings::defaults(), now)[4].enabled);
    now.recent = {{42, "  Hello\n\n  world\t again  "}, {7, "Salt & pepper"}};
    auto m = tray::menu(settings::Settings::defaults(), now);
    EXPECT_TRUE(m[4].enabled);  // copy_last
    EXPECT_TRUE(m[5].enabled);  // recent
    std::vector<std::pair<std::string, std::string>> items;
    for (auto& c : m[5].children) {
        EXPECT_TRUE(c.enabled);
        items.emplace_back(c.id, c.text);
    }
    EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{{"recent:42", "Hello world again"},
                                                                      {"recent:7", "Salt & pepper"}}));
}

TEST(TrayMenu, RecentLabelIsCutAfterFiftyCharacters) {
    const std::string fifty(50, 'a');
    const std::string e_acute = "\xC3\xA9";
    std::string fifty_one_accents;
    for (int i = 0; i < 51; ++i) fifty_one_accents += e_acute;
    const std::string ellipsis = "\xE2\x80\xA6";
    EXPECT_EQ(tray::recent_label(fifty), fifty);
    EXPECT_EQ(tray::recent_label(std::string(60, 'b')), std::string(50, 'b') + ellipsis);
    EXPECT_EQ(tray::recent_label(fifty_one_accents), fifty_one_accents.substr(0, 100) + ellipsis);
    // White space counts after it is folded: 50 letters in runs of spaces stay whole.
    EXPECT_EQ(tray::recent_label("  " + std::string(25, 'c') + " \n " + std::string(24, 'c') + "  "),
              std::string(25, 'c') + " " + std::string(24, 'c'));
    EXPECT_EQ(tray::recent_label(" \n\t "), "");
}
