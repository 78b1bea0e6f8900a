#include "lib/background.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/fake_ports.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

using namespace mondrel;
using ::testing::ElementsAre;
using std::chrono::milliseconds;

namespace {
struct Timed {
    FakeClock clock;
    std::vector<std::pair<int64_t, std::string>> calls;  // (ms since start, what)
    void note(std::string what) { calls.emplace_back(clock.elapsed().count(), std::move(what)); }
};
}  // namespace

TEST(CleanupThread, FirstPassAfterAMinuteThenDaily) {
    Timed t;
    bool notes_up = false;
    testkit::FakePorts fake;
    auto& h = fake.on;
    h.settings = []() -> std::optional<settings::Settings> {
        settings::Settings s;
        s.recordings.keep_days = 5;
        return s;
    };
    h.dictation_cleanup = [&](const settings::Recordings& r) { t.note("dictation " + std::to_string(r.keep_days)); };
    h.notes_audio_pass = [&]() -> std::function<void()> {
        if (!notes_up) return {};
        return [&] { t.note("notes"); };
    };
    // The notes engine comes up between the first and the second pass.
    h.refresh_tray = [] {};
    lib::cleanup_thread(fake.ports(), t.clock, 1);
    notes_up = true;
    lib::cleanup_thread(fake.ports(), t.clock, 1);
    // Two passes of one loop: the second comes 86,400 s after the first.
    Timed loop;
    testkit::FakePorts fake2;
    auto& h2 = fake2.on;
    h2 = h;
    h2.dictation_cleanup = [&](const settings::Recordings&) { loop.note("dictation"); };
    h2.notes_audio_pass = [&]() -> std::function<void()> { return [&] { loop.note("notes"); }; };
    lib::cleanup_thread(fake2.ports(), loop.clock, 2);

    EXPECT_THAT(t.calls, ElementsAre(std::make_pair(int64_t{60'000}, std::string("dictation 5")),
                                     std::make_pair(int64_t{120'000}, std::string("dictation 5")),
                                     std::make_pair(int64_t{120'000}, std::string("notes"))));
    EXPECT_THAT(loop.calls, ElementsAre(std::make_pair(int64_t{60'000}, std::string("dictation")),
                                        std::make_pair(int64_t{60'000}, std::string("notes")),
                                        std::make_pair(int64_t{86'460'000}, std::string("dictation")),
                                        std::make_pair(int64_t{86'460'000}, std::string("notes"))));
}

TEST(TitleTicker, RefreshesTheTrayOnChangesAndBlinksWhileRecording) {
    using S = lib::RecordingState;
    const std::vector<S> script = {S::None, S::Recording, S::Recording, S::Recording, S::Paused, S::Paused, S::None};
    FakeClock clock;
    size_t tick = 0;
    int trays = 0;
    std::vector<std::string> posts;
    testkit::FakePorts fake;
    auto& h = fake.on;
    h.recording_state = [&] { return script[tick++]; };
    h.refresh_tray = [&] { ++trays; };
    h.post_indicator = [&](const std::string& window, S state, int phase) {
        posts.push_back(window + " " + (state == S::Paused ? "paused " : "recording ") + std::to_string(phase));
    };
    lib::blink_flag().store(false);
    lib::title_ticker(fake.ports(), clock, script.size());
    EXPECT_EQ(trays, 3);
    EXPECT_THAT(posts, ElementsAre("main recording 1", "live recording 1", "main recording 0", "live recording 0",
                                   "main paused 2", "live paused 2"));
    EXPECT_FALSE(lib::blink_flag().load());
    EXPECT_EQ(clock.elapsed(), milliseconds(7'000));
}

TEST(Reinsert, TypesTheTextAfterTheWindowHid) {
    FakeClock clock;
    std::vector<std::pair<int64_t, std::string>> inserted;
    testkit::FakePorts fake;
    auto& h = fake.on;
    h.insert_text = [&](const std::string& text, const settings::Settings& s) {
        inserted.emplace_back(clock.elapsed().count(), text + " / " + s.dictation.language);
    };
    settings::Settings snapshot;
    snapshot.dictation.language = "fr";
    lib::reinsert(fake.ports(), clock, "bonjour à tous", snapshot);
    ASSERT_EQ(inserted.size(), 1u);
    EXPECT_GE(inserted[0].first, 250);
    EXPECT_EQ(inserted[0].second, "bonjour à tous / fr");
}
