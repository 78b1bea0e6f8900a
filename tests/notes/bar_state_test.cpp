// The recording bar's state: the toast's lifetime, the countdowns, the notice's labels and
// template, and the JSON the bar receives.
#include <gtest/gtest.h>

#include <cmath>

#include "notes/bar_state.hpp"
#include "settings/templates.hpp"
#include "testkit/fake_clock.hpp"

using namespace mondrel;
using namespace mondrel::notes;
using namespace std::chrono_literals;

namespace {

BarToast image_toast() { return {"image", "Picture added", "", 7, std::string("img-1.png")}; }

settings::Settings with_second_template() {
    settings::Settings s = settings::Settings::defaults();
    settings::Template t = default_template();
    t.id = "standup";
    t.name = "Stand-up";
    t.builtin = false;
    s.notes.templates.push_back(t);
    return s;
}

BarRecording recording_of(const RecbarState& s) {
    EXPECT_TRUE(std::holds_alternative<BarRecording>(s));
    return std::holds_alternative<BarRecording>(s) ? std::get<BarRecording>(s) : BarRecording{};
}

}  // namespace

TEST(BarToastSlot, LivesForItsLifetimeThenIsCleared) {
    FakeClock clock;
    ToastSlot slot;
    EXPECT_FALSE(slot.current(clock.now()));
    const auto set_at = clock.now();
    slot.set(image_toast(), 4, set_at);
    EXPECT_EQ(slot.current(set_at + 3900ms), image_toast());
    EXPECT_FALSE(slot.current(set_at + 4000ms));
    // Gone from the slot, not only hidden: an earlier moment no longer finds it.
    EXPECT_FALSE(slot.current(set_at));
}

TEST(BarState, HiddenOrToastWithoutARecording) {
    FakeClock clock;
    ToastSlot slot;
    auto settings = [] { return settings::Settings::defaults(); };
    auto nothing = [] { return std::optional<BarRecordingView>(); };
    EXPECT_TRUE(std::holds_alternative<BarHidden>(bar_state(settings, slot, nothing, clock)));
    slot.set(image_toast(), 8, clock.now());
    auto s = bar_state(settings, slot, nothing, clock);
    ASSERT_TRUE(std::holds_alternative<BarToastOnly>(s));
    EXPECT_EQ(std::get<BarToastOnly>(s).toast, image_toast());
    clock.advance(8s);
    EXPECT_TRUE(std::holds_alternative<BarHidden>(bar_state(settings, slot, nothing, clock)));
}

TEST(BarState, CountdownsRoundAsTheBarShowsThem) {
    FakeClock clock;
    const auto t0 = clock.now();
    BarRecordingView v;
    v.id = 3;
    v.started = t0;
    v.notice_deadline = t0 + 10s;
    v.ending_deadline = t0 + 10s;
    v.back_deadline = t0 + 2500ms;
    v.still_asked = t0;
    v.ending_of = 10;
    const auto s = settings::Settings::defaults();
    struct Case {
        std::chrono::milliseconds at;
        std::optional<uint64_t> notice, ending, back, still;
    };
    const Case cases[] = {
        {0ms, 10, 10, 3, 120},
        {500ms, 10, 10, 2, 119},
        {9999ms, 1, 1, 0, 110},
        // Just past the deadline: the notice goes, the countdowns stay at 0.
        {10001ms, std::nullopt, 0, 0, 109},
        {120s, std::nullopt, 0, 0, 0},
        {300s, std::nullopt, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at.count());
        auto r = recording_of(bar_state(s, std::nullopt, v, t0 + c.at));
        EXPECT_EQ(r.notice ? std::optional<uint64_t>(r.notice->secs_left) : std::nullopt, c.notice);
        EXPECT_EQ(r.ending, c.ending);
        EXPECT_EQ(r.back, c.back);
        EXPECT_EQ(r.still, c.still);
        EXPECT_EQ(r.elapsed_ms, uint64_t(c.at.count()));
        EXPECT_EQ(r.ending_of, 10u);
    }
    // Without their instants the countdowns are absent; a clock before the start reads 0 ms.
    BarRecordingView bare;
    bare.started = t0 + 5s;
    auto r = recording_of(bar_state(s, std::nullopt, bare, t0));
    EXPECT_FALSE(r.notice || r.still || r.ending || r.back);
    EXPECT_EQ(r.elapsed_ms, 0u);
}

TEST(BarState, NoticeNamesTheAppAndTheCurrentNewNoteTemplate) {
    FakeClock clock;
    BarRecordingView v;
    v.started = clock.now();
    v.notice_deadline = clock.now() + 30s;
    const std::pair<std::optional<std::string>, std::string> labels[] = {
        {std::nullopt, "call"},      {"teams", "Teams"},     {"cliq", "Zoho Cliq"},       {"zoom", "Zoom"},
        {"webex", "Webex"},          {"slack", "Slack huddle"}, {"discord", "Discord"},   {"browser", "Browser"},
        {"other", "Other app"},
    };
    settings::Settings s = with_second_template();
    for (const auto& [app, label] : labels) {
        v.app = app;
        auto r = recording_of(bar_state(s, std::nullopt, v, clock.now()));
        ASSERT_TRUE(r.notice);
        EXPECT_EQ(r.notice->app, label);
        EXPECT_EQ(r.notice->template_name, "Meeting Notes");
    }
    // Switching the default template mid-recording changes the notice's name.
    s.notes.template_id = "standup";
    EXPECT_EQ(recording_of(bar_state(s, std::nullopt, v, clock.now())).notice->template_name, "Stand-up");
}

TEST(RecbarJson, FormsAreWrittenInTheirOrder) {
    BarRecording r;
    r.id = 42;
    r.elapsed_ms = 61000;
    r.me = 0.25f;
    r.them = 0.0f;
    r.mic = r.system = true;
    EXPECT_EQ(json::write(recbar_json(r)),
              R"({"state":"recording","id":42,"elapsed_ms":61000,"paused":false,"me":0.25,"them":0.0,"mic":true,)"
              R"("system":true,"notice":null,"toast":null,"still":null,"ending":null,"ending_of":0,"back":null})");
    r.me = std::nanf("");
    r.them = 0.1f;
    r.paused = true;
    r.notice = AutoRecordNotice{"Teams", "Meeting Notes", 9};
    r.toast = BarToast{"ready", "Note ready", "Weekly sync", 42, std::nullopt};
    r.still = 5;
    r.ending = 0;
    r.ending_of = 10;
    r.back = 30;
    EXPECT_EQ(json::write(recbar_json(r)),
              R"({"state":"recording","id":42,"elapsed_ms":61000,"paused":true,"me":null,"them":0.1,"mic":true,)"
              R"("system":true,"notice":{"app":"Teams","template":"Meeting Notes","secs_left":9},)"
              R"("toast":{"kind":"ready","text":"Note ready","sub":"Weekly sync","note_id":42,"file":null},)"
              R"("still":5,"ending":0,"ending_of":10,"back":30})");
    EXPECT_EQ(json::write(recbar_json(BarHidden{})), R"({"state":"hidden"})");
    EXPECT_EQ(json::write(recbar_json(BarToastOnly{image_toast()})),
              R"({"state":"toast","toast":{"kind":"image","text":"Picture added","sub":"","note_id":7,"file":"img-1.png"}})");
}
