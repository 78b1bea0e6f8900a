// The tray menu at start-up, its tooltip, image size and the choices that act today.
#include <gtest/gtest.h>

#include "core/log.hpp"
#include "state/monitors.hpp"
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

// Every menu id reaches its action once; "show_bar" falls back to the main window only when
// nothing records, and ids not listed do nothing.
TEST(TrayMenu, EachIdReachesItsAction) {
    std::vector<std::string> seen;
    bool recording = false;
    struct Noting final : tray::Actions {
        std::vector<std::string>& seen;
        const bool& recording;
        Noting(std::vector<std::string>& s, const bool& r) : seen(s), recording(r) {}
        void record() const override { seen.emplace_back("record"); }
        bool show_bar() const override {
            seen.emplace_back("bar");
            return recording;
        }
        void reset_bar() const override { seen.emplace_back("reset_bar"); }
        void copy_recent(std::optional<int64_t> row) const override {
            seen.push_back(row ? "copy " + std::to_string(*row) : std::string("copy last"));
        }
        void open() const override { seen.emplace_back("open"); }
        void toggle_pause() const override { seen.emplace_back("pause"); }
        void update() const override { seen.emplace_back("update"); }
        void manual() const override { seen.emplace_back("manual"); }
        void setup_skip() const override { seen.emplace_back("setup_skip"); }
        void setup_restart() const override { seen.emplace_back("setup_restart"); }
        void diagnostics() const override { seen.emplace_back("diagnostics"); }
        void quit() const override { seen.emplace_back("quit"); }
    };
    const Noting a(seen, recording);
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"record", {"record"}},
        {"show_bar", {"bar", "open"}},
        {"reset_bar", {"reset_bar"}},
        {"copy_last", {"copy last"}},
        {"recent:42", {"copy 42"}},
        {"recent:abc", {"copy last"}},
        {"open", {"open"}},
        {"pause", {"pause"}},
        {"update", {"update"}},
        {"manual", {"manual"}},
        {"setup_skip", {"setup_skip"}},
        {"setup_restart", {"setup_restart"}},
        {"diagnostics", {"diagnostics"}},
        {"quit", {"quit"}},
        {"recent", {}},
        {"Quit", {}},
        {"", {}},
    };
    for (const auto& [id, want] : cases) {
        seen.clear();
        tray::on_menu(id, a);
        EXPECT_EQ(seen, want) << id;
    }
    recording = true;
    seen.clear();
    tray::on_menu("show_bar", a);
    tray::on_icon_click(a);
    EXPECT_EQ(seen, (std::vector<std::string>{"bar", "bar"}));
    // Actions not overridden do nothing.
    tray::on_menu("quit", tray::Actions{});
    tray::on_icon_click(tray::Actions{});
}

TEST(TrayMenu, RecentIdsReadAsSignedDecimals) {
    const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
        {"42", 42},
        {"+7", 7},
        {"-0", 0},
        {"-12", -12},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++7", std::nullopt},
        {"+-7", std::nullopt},
        {" 7", std::nullopt},
        {"7 ", std::nullopt},
        {"abc", std::nullopt},
        {"12345678901234567890", std::nullopt},  // 20 digits: out of range
        {"0x10", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(tray::recent_row_id(text), want) << text;
}

TEST(TrayMenu, CopyRecentLogsAndShowsTheResult) {
    struct Case {
        bool ready;
        std::optional<std::string> text;
        bool clipboard_ok;
        std::vector<std::string> want;  // clipboard writes, then the pill's result
        const char* log;
    };
    const std::string emoji = "Salut \xF0\x9F\x91\x8B";  // 7 characters, 10 bytes
    const std::string big(1 << 20, 'x');
    const Case cases[] = {
        {true, std::string("Hello"), true, {"set Hello", "shown copied"}, "tray copy: 5 chars, ok"},
        {true, emoji, true, {"set " + emoji, "shown copied"}, "tray copy: 7 chars, ok"},
        {true, std::string("Hello"), false, {"set Hello", "shown busy"}, "tray copy: 5 chars, clipboard busy"},
        {true, big, true, {"set " + big, "shown copied"}, "tray copy: 1048576 chars, ok"},
        // Ill-formed bytes count as one replacement character each.
        {true, std::string("a\xFF\xFE"), true, {"set a\xFF\xFE", "shown copied"}, "tray copy: 3 chars, ok"},
        {true, std::nullopt, true, {}, nullptr},   // a deleted row: nothing copied, nothing shown
        {false, std::string("Hello"), true, {}, nullptr},  // the core is still starting
    };
    for (const Case& c : cases) {
        std::vector<std::string> seen;
        std::vector<std::optional<int64_t>> asked;
        struct Fake final : tray::CopyDeps {
            const Case& c;
            std::vector<std::string>& seen;
            std::vector<std::optional<int64_t>>& asked;
            Fake(const Case& c, std::vector<std::string>& seen, std::vector<std::optional<int64_t>>& asked)
                : c(c), seen(seen), asked(asked) {}
            bool ready() override { return c.ready; }
            std::optional<std::string> read_text(std::optional<int64_t> row) override {
                asked.push_back(row);
                return c.text;
            }
            bool set_clipboard(const std::string& t) override {
                seen.push_back("set " + t);
                return c.clipboard_ok;
            }
            void show_result(bool ok) override { seen.emplace_back(ok ? "shown copied" : "shown busy"); }
        } d(c, seen, asked);
        log::Capture cap;
        tray::copy_recent(d, 42);
        EXPECT_EQ(seen, c.want);
        if (c.ready) EXPECT_EQ(asked, (std::vector<std::optional<int64_t>>{42}));
        else EXPECT_TRUE(asked.empty());
        if (c.log) EXPECT_TRUE(cap.contains(c.log)) << c.log;
        else EXPECT_FALSE(cap.contains("tray copy"));
    }
}

TEST(TrayMenu, ResetBarForgetsThisArrangementOnlyAndSavesEvenWithoutIt) {
    for (bool present : {true, false}) {
        settings::Settings s = settings::Settings::defaults();
        const std::string key = lib::monitor_setup_key(std::vector<lib::Rect>{{0, 0, 1920, 1080}});
        if (present) s.notes.bar_spots[key] = {};
        s.notes.bar_spots["1280x1024+0+0"] = {};
        int saves = 0;
        std::vector<std::string> order;
        struct Fake final : tray::ResetBarDeps {
            settings::Settings& s;
            int& saves;
            std::vector<std::string>& order;
            Fake(settings::Settings& s, int& saves, std::vector<std::string>& order) : s(s), saves(saves), order(order) {}
            std::vector<lib::Rect> monitors() override { return {{0, 0, 1920, 1080}}; }
            void update_settings(const std::function<void(settings::Settings&)>& change) override {
                change(s);
                ++saves;
                order.emplace_back("save");
            }
            void place_bar() override { order.emplace_back("place"); }
            void dock_live() override { order.emplace_back("dock"); }
        } d(s, saves, order);
        log::Capture cap;
        tray::reset_bar(d);
        EXPECT_EQ(saves, 1);
        EXPECT_EQ(s.notes.bar_spots.count(key), 0u);
        EXPECT_EQ(s.notes.bar_spots.count("1280x1024+0+0"), 1u);
        EXPECT_EQ(order, (std::vector<std::string>{"save", "place", "dock"}));
        EXPECT_TRUE(cap.contains("recording bar position reset"));
    }
}

TEST(TrayMenu, PausedDictationAndUpdatesPickVariantTooltipAndLabels) {
    using R = tray::Condition::Recording;
    using V = tray::Variant;
    struct Case {
        R recording;
        bool paused;
        V variant;
    };
    // A meeting recording wins over paused dictation.
    const Case cases[] = {{R::None, false, V::Normal},
                          {R::None, true, V::Paused},
                          {R::Running, true, V::Recording},
                          {R::Running, false, V::Recording},
                          {R::Paused, true, V::RecordingPaused}};
    for (const Case& c : cases) {
        tray::Condition now;
        now.recording = c.recording;
        now.dictation_paused = c.paused;
        EXPECT_EQ(tray::variant(now), c.variant);
    }
    tray::Condition now;
    EXPECT_EQ(tray::menu(settings::Settings::defaults(), now)[9].text, "Check for updates");
    now.update_ready = true;
    EXPECT_EQ(tray::menu(settings::Settings::defaults(), now)[9].text,
              "Update ready \xE2\x80\x94 Restart Quevra Voice");
    EXPECT_EQ(tray::manual_url().substr(tray::manual_url().size() - 6), "/docs/");
    EXPECT_EQ(tray::manual_url().rfind("https://", 0), 0u);
}

TEST(TrayMenu, ThePausedFlagLivesInTheRegisteredTray) {
    EXPECT_FALSE(tray::dictation_paused());
    tray::Tray& t = tray::register_tray();
    EXPECT_EQ(tray::current(), &t);
    EXPECT_EQ(&tray::register_tray(), &t);
    EXPECT_FALSE(tray::dictation_paused());
    t.paused = true;
    EXPECT_TRUE(tray::dictation_paused());
    t.paused = false;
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
