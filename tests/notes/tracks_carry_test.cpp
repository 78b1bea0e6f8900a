// What the user decided about a note carried onto its new transcript: speaker names, left-out
// speakers and stretches with the notice, and the names tagged on voices during the meeting.
#include "notes/tracks/carry.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace mondrel;
using namespace mondrel::notes;
using Lines = std::vector<Segment>;
using Speakers = std::vector<Speaker>;

namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

Segment line(std::string key, uint64_t start, uint64_t end, std::string text = "words") {
    return Segment{start, end, std::move(key), std::move(text), std::nullopt};
}

Speaker speaker(std::string key, uint32_t number, std::string name = "", bool by_voice = false) {
    return Speaker{std::move(key), number, std::move(name), false, "", by_voice};
}

Speaker me(std::string name = "Kim") { return Speaker{"me", 1, std::move(name), true, "", false}; }

// ---- names ----

TEST(CarryNames, LargestOverlapOfAtLeastHalfTheTimeOncePerName) {
    const Speakers old_speakers = {me(), speaker("s2", 2, " Ann ", true), speaker("s3", 3, "Bo"),
                                   speaker("s4", 4, "  ")};
    const Lines old_lines = {line("me", 0, 20000), line("s2", 0, 3000), line("s3", 3000, 7000), line("s4", 7000, 9000)};
    const Lines new_lines = {
        line("s5", 0, 7000),     // Ann 3000, Bo 4000: Bo
        line("s6", 0, 3000),     // Ann 3000, as much as s5 has of her; s5 comes first by key but has Bo
        line("s7", 7000, 9000),  // only the blank name
        line("me", 0, 9000),     // the user's own side takes no name here
    };
    Speakers new_speakers = {me("Kim"), speaker("s5", 2), speaker("s6", 3), speaker("s7", 4)};
    carry_names(old_lines, old_speakers, new_lines, new_speakers);
    EXPECT_EQ(new_speakers, (Speakers{me("Kim"), speaker("s5", 2, "Bo"), speaker("s6", 3, " Ann ", true),
                                      speaker("s7", 4)}));
}

TEST(CarryNames, HalfOfTheNewSpeakersTimeAtLeast) {
    // The new speaker talks 10,000 ms, of which `shared` ms over the old named one; the old
    // microphone speaker's name never moves.
    for (const auto& [shared, named] : {std::pair{4999u, false}, std::pair{5000u, true}}) {
        const Lines old_lines = {line("s2", 20000, 20000 + shared), line("me", 20000, 30000)};
        const Lines new_lines = {line("s3", 20000, 25000), line("s3", 25000, 30000)};
        Speakers new_speakers = {speaker("s3", 3)};
        carry_names(old_lines, {me("Kim"), speaker("s2", 2, "Cy")}, new_lines, new_speakers);
        EXPECT_EQ(new_speakers[0].name, named ? "Cy" : "") << shared;
    }
}

TEST(CarryNames, ANameGoesToOneSpeakerOnly) {
    const Lines old_lines = {line("s2", 0, 5000)};
    const Lines new_lines = {line("s8", 0, 3000), line("s9", 3000, 5000)};
    Speakers new_speakers = {speaker("s8", 2), speaker("s9", 3), speaker("s9", 4)};
    carry_names(old_lines, {speaker("s2", 2, "Ann")}, new_lines, new_speakers);
    EXPECT_EQ(new_speakers, (Speakers{speaker("s8", 2, "Ann"), speaker("s9", 3), speaker("s9", 4)}));

    // Nothing named before: nothing changes, whatever the lines.
    Speakers unchanged = new_speakers;
    carry_names({line("s2", 0, kMax)}, {speaker("s2", 2, "")}, {line("s8", kMax, 0)}, unchanged);
    EXPECT_EQ(unchanged, new_speakers);
}

// ---- exclusions ----

Exclusion excl(std::string key, bool whole, std::vector<Span> ranges) {
    return Exclusion{std::move(key), "old name", whole, std::move(ranges)};
}

TEST(ReapplyExclusions, AWholeSpeakerUnderANewKey) {
    const Lines lines = {line("s2", 1000, 3000, "a"), line("me", 3000, 4000, "b"), line("s2", 5000, 6000, "c")};
    const auto r = reapply_exclusions(lines, {excl("s3", true, {{1000, 3000}, {5000, 6000}})}, {me(), speaker("s2", 2)});
    EXPECT_EQ(r.kept, (Lines{line("me", 3000, 4000, "b")}));
    EXPECT_EQ(r.left_out, (Lines{line("s2", 1000, 3000, "a"), line("s2", 5000, 6000, "c")}));
    EXPECT_EQ(r.items, (std::vector<Exclusion>{{"s2", "Speaker 2", true, {{1000, 3000}, {5000, 6000}}}}));
    EXPECT_EQ(r.notice, "Kept 1 exclusion (Speaker 3 is now Speaker 2). Check it.");
}

TEST(ReapplyExclusions, TheNoticeSaysWhatWasKeptAndWhatWasLost) {
    const Lines lines = {line("s2", 1000, 2000), line("s3", 3000, 4000)};
    const Speakers speakers = {me(), speaker("s2", 2, "Ann"), speaker("s3", 3)};
    const Exclusion kept_s2 = excl("s2", false, {{1000, 2000}});
    const Exclusion kept_s3 = excl("s3", true, {{3000, 4000}});
    const Exclusion lost_s4 = excl("s4", true, {{9000, 9500}});
    const Exclusion lost_stretch = excl("", false, {{7000, 8000}});
    struct Case {
        std::vector<Exclusion> items;
        std::optional<std::string> notice;
    };
    const std::vector<Case> cases = {
        {{lost_s4}, "Couldn't keep 1 exclusion (nothing matched in the new transcript). Check it."},
        {{lost_s4, lost_stretch}, "Couldn't keep 2 exclusions (nothing matched in the new transcript). Check it."},
        {{kept_s2, lost_s4}, "Kept 1 exclusion (Speaker 4 matched nothing and was dropped). Check it."},
        {{kept_s2, lost_s4, kept_s3, lost_stretch},
         "Kept 2 exclusions (Speaker 4, A left-out stretch matched nothing and was dropped). Check it."},
        {{kept_s2, kept_s3}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(reapply_exclusions(lines, c.items, speakers).notice, c.notice);

    const auto r = reapply_exclusions(lines, {kept_s2, lost_s4}, speakers);
    EXPECT_EQ(r.items, (std::vector<Exclusion>{{"s2", "Ann", true, {{1000, 2000}}}}));
}

TEST(ReapplyExclusions, TwoOldExclusionsOnOneKeyBecomeOneItem) {
    const Lines lines = {line("s2", 0, 1000), line("s2", 5000, 6000), line("s2", 8000, 9000)};
    const std::vector<Exclusion> items = {excl("s3", true, {{0, 1000}}), excl("s4", true, {{5000, 6000}, {500, 1200}})};
    const auto r = reapply_exclusions(lines, items, {me(), speaker("s2", 2)});
    EXPECT_EQ(r.items, (std::vector<Exclusion>{{"s2", "Speaker 2", false, {{0, 1200}, {5000, 6000}}}}));
    EXPECT_EQ(r.kept, (Lines{line("s2", 8000, 9000)}));
    EXPECT_EQ(r.notice, "Kept 2 exclusions (Speaker 3 is now Speaker 2). Check it.");
}

TEST(ReapplyExclusions, AKeylessStretchSplitsByTheKeysItNowCovers) {
    const Lines lines = {line("s2", 1000, 2000), line("me", 3000, 4000), line("s3", 5000, 6000), line("s2", 12000, 13000)};
    const Speakers speakers = {me("Kim"), speaker("s2", 2), speaker("s3", 3, " Bo ")};
    const auto r = reapply_exclusions(lines, {excl("", false, {{0, 10000}})}, speakers);
    EXPECT_EQ(r.items, (std::vector<Exclusion>{{"s2", "Speaker 2", false, {{0, 10000}}},
                                               {"me", "Kim", false, {{0, 10000}}},
                                               {"s3", "Bo", true, {{0, 10000}}}}));
    EXPECT_EQ(r.notice,
              "Kept 1 exclusion (A left-out stretch is now Speaker 2; A left-out stretch is now Speaker 1 \u00b7 mic; "
              "A left-out stretch is now Speaker 3). Check it.");
}

TEST(ReapplyExclusions, OnlyPartOfAWholeSpeakerMatched) {
    const Lines lines = {line("s2", 0, 1000), line("s2", 2000, 3000), line("me", 4000, 5000)};
    const auto r = reapply_exclusions(lines, {excl("s2", true, {{0, 1000}}), excl("me", true, {{4000, 5000}})},
                                      {me(), speaker("s2", 2, "Ann")});
    // The user's own side is never left out as a whole.
    EXPECT_EQ(r.items, (std::vector<Exclusion>{{"s2", "Ann", false, {{0, 1000}}}, {"me", "Kim", false, {{4000, 5000}}}}));
    EXPECT_EQ(r.notice, "Kept 2 exclusions (only part of Speaker 2 matched; only part of Speaker 1 \u00b7 mic matched). "
                        "Check it.");
}

TEST(ReapplyExclusions, LinesAtLeastHalfUnderAreLeftOutAndSorted) {
    const Lines lines = {
        line("s2", 5000, 7000, "exactly half"),           // 1000 of 2000 under [6000, 8000)
        line("s2", 1000, 3000, "half across two items"),  // 600 under the first, 400 under the second
        line("s2", 1000, 2000, "same start, earlier end"),
        line("s2", 7000, 9001, "just under half"),        // 1000 of 2001
        line("s2", 12100, 12100, "no length, start in a range"),
        line("s2", 8000, 7000, "end before start, start at a range's end"),
        line("s2", 9500, 9400, "end before start, start in a range"),
    };
    const std::vector<Exclusion> items = {excl("s2", false, {{6000, 8000}, {1000, 1600}, {9400, 9600}}),
                                          excl("", false, {{2600, 3000}, {12000, 12200}})};
    const auto r = reapply_exclusions(lines, items, {speaker("s2", 2)});
    std::vector<std::string> left, kept;
    for (const auto& l : r.left_out) left.push_back(l.text);
    for (const auto& l : r.kept) kept.push_back(l.text);
    EXPECT_EQ(left, (std::vector<std::string>{"same start, earlier end", "half across two items", "exactly half",
                                              "end before start, start in a range", "no length, start in a range"}));
    EXPECT_EQ(kept, (std::vector<std::string>{"just under half", "end before start, start at a range's end"}));
    // Both old exclusions now leave out lines of s2 only: one item, its ranges merged.
    EXPECT_EQ(r.items, (std::vector<Exclusion>{{"s2", "Speaker 2", false,
                                                {{1000, 1600}, {2600, 3000}, {6000, 8000}, {9400, 9600}, {12000, 12200}}}}));
    EXPECT_EQ(r.notice, std::nullopt);
}

TEST(ReapplyExclusions, BadInputKeepsTheRules) {
    const Lines lines = {line("", 0, kMax), line("s2", kMax - 10, kMax), line("s2", 5, 5)};
    const std::vector<Exclusion> items = {
        excl("s2", true, {}),                                  // no ranges: matches nothing
        excl("s9", true, {{500, 100}, {3000, 3000}}),          // empty ranges only
        excl("", false, {{0, kMax}, {0, kMax}, {kMax - 1, 1}}),  // sums beyond the range
    };
    const Speakers twice = {speaker("s2", 2, "First"), speaker("s2", 3, "Second")};
    const auto r = reapply_exclusions(lines, items, twice);
    EXPECT_TRUE(r.kept.empty());
    EXPECT_EQ(r.left_out, (Lines{lines[0], lines[2], lines[1]}));
    ASSERT_EQ(r.items.size(), 2u);
    EXPECT_EQ(r.items[0].speaker, "");
    EXPECT_EQ(r.items[0].name, "A left-out stretch");
    EXPECT_EQ(r.items[1].name, "First");
    EXPECT_EQ(r.notice, "Kept 1 exclusion (A left-out stretch is now Speaker 2; Speaker 2, Speaker 9 matched nothing "
                        "and was dropped). Check it.");
}

// ---- tags ----

TEST(SpeakersFromTags, EnoughOverlapOnceEachWay) {
    const Lines lines = {line("s2", 0, 10000), line("s3", 10000, 20000), line("me", 20000, 40000)};
    struct Case {
        const char* what;
        std::vector<VoiceTag> tags;
        NamesMap want;
    };
    const std::vector<Case> cases = {
        {"1,499 ms", {{"Ann", 0, 1499, true}}, {}},
        {"1,500 ms", {{"Ann", 0, 1500, true}}, {{"s2", "Ann"}}},
        {"most of the tag on one speaker", {{"Ann", 8999, 20000, true}}, {{"s3", "Ann"}}},
        {"under half on both sides", {{"Ann", 8000, 13001, true}, {"Ann", 30000, 36000, true}}, {}},
        {"a name to one speaker", {{"Cy", 4000, 16000, true}}, {{"s2", "Cy"}}},
        {"a speaker one name", {{"Bo", 5000, 9000, true}, {"Ann", 0, 4000, true}}, {{"s2", "Ann"}}},
        {"the larger overlap first", {{"Bo", 0, 2000, true}, {"Ann", 2000, 9000, true}, {"Bo", 11000, 12000, true}},
         {{"s2", "Ann"}}},
        {"the user's own lines", {{"Eve", 20000, 40000, true}}, {}},
        {"end before start", {{"Eve", 5000, 0, true}}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(speakers_from_tags(lines, c.tags), c.want) << c.what;
}

TEST(TagsToLearn, OnlyNamesOfTagsThatMayTeach) {
    const NamesMap names = {{"s2", "Ann"}, {"s3", "Bo"}, {"s4", "Cy"}, {"s5", "Dee"}};
    const std::vector<VoiceTag> tags = {
        {"Ann", 0, 1, true}, {"Bo", 0, 1, false}, {"cy", 0, 1, true}, {"Dee", 0, 1, false}, {"Dee", 5, 6, true}};
    EXPECT_EQ(tags_to_learn(names, tags), (NamesMap{{"s2", "Ann"}, {"s5", "Dee"}}));
    EXPECT_TRUE(tags_to_learn(names, {}).empty());
}

// ---- labels ----

TEST(Labels, StretchAndNumbered) {
    const Speakers speakers = {me(), speaker("s12", 7), speaker("s2", 2), speaker("s2", 9)};
    struct Case {
        std::string key;
        std::string stretch;
        std::string numbered;
    };
    const std::vector<Case> cases = {
        {"", "A left-out stretch", "A left-out stretch"},
        {"me", "Speaker 1 \u00b7 mic", "Speaker 1 \u00b7 mic"},
        {"s12", "Speaker 12", "Speaker 7"},
        {"x", "x", "x"},
        {"s2", "Speaker 2", "Speaker 2"},
        {"s5", "Speaker 5", "Speaker 5"},
        {"a1b2", "Speaker 12", "Speaker 12"},
        {"s\u0663", "s\u0663", "s\u0663"},  // only ASCII digits count
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stretch_label(c.key), c.stretch) << c.key;
        EXPECT_EQ(numbered_label(c.key, speakers), c.numbered) << c.key;
        EXPECT_EQ(numbered_label(c.key, {}), c.stretch) << c.key;
    }
    EXPECT_EQ(numbered_label("me", {speaker("me", 4)}), "Speaker 1 \u00b7 mic");
}

}  // namespace
