// Naming speakers by voice, checking tags and learning voices, against a real voices.db with
// hand-made unit prints whose cosines are the thresholds' edge values.
#include "voices/naming.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/installed.hpp"
#include "core/log.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/testkit.hpp"
#include "voices/speaker_model.hpp"

namespace mondrel::voices {
namespace {

constexpr size_t kDim = 8;

}  // namespace

void PrintTo(const VoiceMatch& m, std::ostream* os) {
    *os << "{" << m.key << ", " << m.name << ", " << m.id << ", " << m.score << (m.suggested ? ", suggested}" : ", named}");
}

namespace {

struct Voices {
    FakeClock clock;
    testkit::TempDir dir;
    Installed<VoicesDb> cell{clock};
    Voices() { set_data_dir(dir.path()); }
    Locked locked() {
        auto l = lock_db();
        EXPECT_TRUE(l.ok()) << (l ? "" : l.error().message);
        return std::move(l).value();
    }
    int64_t add(const std::string& name, const Print& print) {
        auto l = locked();
        auto id = insert_person(l.db(), name, print);
        EXPECT_TRUE(id.ok());
        return id.value_or(0);
    }
    std::vector<Person> people() {
        auto l = locked();
        return load_people(l.db()).value_or({});
    }
    int64_t count(const std::string& q) {
        auto l = locked();
        auto v = l.db().scalar(q);
        return v.ok() && *v ? std::get<int64_t>(**v) : -1;
    }
};

Print axis(size_t k) {
    Print p(kDim, 0.0f);
    p[k] = 1.0f;
    return p;
}

// A unit-length print whose similarity with axis(0) is exactly `c` (as the 32-bit similarity
// computes it), the rest of its length on axis `k`.
Print at(float c, size_t k) {
    Print p(kDim, 0.0f);
    p[0] = c;
    p[k] = std::sqrt(1.0f - c * c);
    for (int i = 0; i < 64 && similarity(axis(0), p) != c; ++i)
        p[k] = std::nextafter(p[k], similarity(axis(0), p) > c ? 2.0f : 0.0f);
    EXPECT_EQ(similarity(axis(0), p), c);
    return p;
}

struct MatchCase {
    const char* what;
    std::vector<float> people;  // cosines with the one speaker, a person per value (P0, P1, ...)
    std::vector<std::string> taken;
    std::vector<VoiceMatch> want;  // id filled from the person's position (+1)
};

TEST(VoiceMatching, OneSpeakerAgainstThePeopleAtTheEdges) {
    const float below = std::nextafter(kSuggestionScore, 0.0f);
    const std::vector<MatchCase> cases = {
        {"one person at 0.56: named, the best other counting as -1", {0.56f}, {}, {{"s2", "P0", 1, 0.56f, false}}},
        {"0.60 and 0.57: the margin fails, the 0.60 person suggested", {0.57f, 0.60f}, {},
         {{"s2", "P1", 2, 0.60f, true}}},
        {"exactly 0.4: suggested", {0.4f}, {}, {{"s2", "P0", 1, 0.4f, true}}},
        {"just below 0.4: nothing", {below}, {}, {}},
        {"a taken name (blanks, any case) is never given, nor counts as a rival", {0.9f, 0.56f}, {" p0 "},
         {{"s2", "P1", 2, 0.56f, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Voices v;
        for (size_t i = 0; i < c.people.size(); ++i) v.add("P" + std::to_string(i), at(c.people[i], i + 1));
        auto got = matching::match_speakers({{"s2", axis(0)}}, c.taken, false);
        ASSERT_TRUE(got.ok()) << got.error().message;
        EXPECT_EQ(*got, c.want);
    }
}

TEST(VoiceMatching, TheHigherPairWinsAPersonAndAnEmptyPrintScoresNothing) {
    Voices v;
    const int64_t anna = v.add("Anna", axis(0));
    const int64_t bert = v.add("Bert", axis(2));
    // s1 scores 0.9 with Anna, s2 0.8 with Anna and 0.6 with Bert: s1 takes Anna, s2 gets Bert
    // only as a suggestion (0.6 doesn't lead its 0.8 with Anna by the margin).
    Print s1 = at(0.9f, 1);
    Print s2(kDim, 0.0f);
    s2[0] = 0.8f;
    s2[2] = 0.6f;
    log::Capture logs;
    auto got = matching::match_speakers({{"s2", s2}, {"s1", s1}, {"s3", {}}}, {}, true);
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[0].key, "s1");
    EXPECT_EQ((*got)[0].id, anna);
    EXPECT_FALSE((*got)[0].suggested);
    EXPECT_EQ((*got)[1].key, "s2");
    EXPECT_EQ((*got)[1].id, bert);
    EXPECT_TRUE((*got)[1].suggested);
    EXPECT_TRUE(logs.contains("voices: 3 speakers, 1 named, 1 suggested"));

    // Marked heard: the named person only.
    for (const Person& p : v.people()) {
        if (p.id == anna) {
            EXPECT_EQ(p.meetings, 1u);
            EXPECT_TRUE(p.last_heard.has_value());
        } else {
            EXPECT_EQ(p.meetings, 0u);
            EXPECT_FALSE(p.last_heard.has_value());
        }
    }
}

TEST(VoiceMatching, AFailingMarkLosesTheAnswerAndNothingWorksBeforeTheStart) {
    {
        Voices v;
        v.add("Anna", axis(0));
        {
            auto l = v.locked();
            ASSERT_TRUE(l.db().exec("CREATE TRIGGER no_marks BEFORE UPDATE ON people BEGIN "
                                    "SELECT RAISE(FAIL, 'marks refused'); END;")
                            .ok());
        }
        auto got = matching::match_speakers({{"s2", axis(0)}}, {}, true);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().message, "marks refused");
        // Without marks the same match is answered.
        EXPECT_TRUE(matching::match_speakers({{"s2", axis(0)}}, {}, false).ok());
    }
    Installed<VoicesDb> unset;
    auto early = matching::match_speakers({{"s2", axis(0)}}, {}, false);
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(early.error().message, "Still starting");
    EXPECT_EQ(learn("Anna", axis(0), 20, false).error().message, "Still starting");
}

TEST(VoiceTags, ATagMovesOnlyToAClearlyBetterVoice) {
    struct Case {
        const char* what;
        float own;
        std::vector<float> others;
        const char* tag;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {"own 0.35, another 0.62, the rest at most 0.5: moves", 0.35f, {0.62f, 0.5f, 0.2f}, "Tia", "O0"},
        {"another 0.62 and one more at 0.59: stands", 0.35f, {0.62f, 0.59f}, "Tia", std::nullopt},
        {"own at 0.4: stands", 0.4f, {0.9f}, "Tia", std::nullopt},
        {"the tag's name with blanks and another case still finds the person", 0.35f, {0.62f}, " tIA ", "O0"},
        {"a name nobody has: nothing", 0.35f, {0.9f}, "Ulla", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Voices v;
        v.add("Tia", at(c.own, 1));
        for (size_t i = 0; i < c.others.size(); ++i) v.add("O" + std::to_string(i), at(c.others[i], i + 2));
        auto got = check_tag(c.tag, axis(0));
        ASSERT_TRUE(got.ok());
        EXPECT_EQ(*got, c.want);
    }
}

TEST(VoiceLearning, NewPeopleNeedTwelveSecondsAndNothingIsWrittenBelow) {
    Voices v;
    log::Capture logs;
    auto short_one = learn("Vera", axis(0), 11.9f, false);
    ASSERT_TRUE(short_one.ok());
    EXPECT_EQ(*short_one, "Not learned: not enough clear speech");
    EXPECT_EQ(v.count("SELECT count(*) FROM people"), 0);
    EXPECT_EQ(v.count("SELECT count(*) FROM events"), 0);

    auto learned = learn("  Vera ", axis(0), 12.0f, false);
    ASSERT_TRUE(learned.ok());
    EXPECT_EQ(*learned, "Learned from a tag on " + today_label());
    auto people = v.people();
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(people[0].name, "Vera");
    EXPECT_EQ(people[0].samples, 1u);
    EXPECT_EQ(people[0].print, axis(0));
    EXPECT_EQ(v.count("SELECT count(*) FROM events WHERE kind = 'learned'"), 1);
    EXPECT_TRUE(logs.contains("voices: new person (12 s of speech, from a tag)"));
    for (const auto& l : logs.lines()) EXPECT_EQ(l.message.find("Vera"), std::string::npos) << l.message;

    // A NaN of seconds counts as enough; a blank name is refused.
    ASSERT_TRUE(learn("Wim", axis(1), std::numeric_limits<float>::quiet_NaN(), true).ok());
    EXPECT_EQ(v.people().size(), 2u);
    EXPECT_EQ(learn(" \t", axis(0), 30, true).error().message, "No name");
}

TEST(VoiceLearning, AKnownPersonIsStrengthenedOrRefusedWithItsEvent) {
    Voices v;
    const int64_t id = v.add("Vera", axis(0));
    {
        auto l = v.locked();
        ASSERT_TRUE(update_print(l.db(), id, axis(0), 3).ok());
    }
    const std::string today = today_label();
    const Print near = at(0.6f, 1);
    auto strengthened = learn("vera", near, 20, true);
    ASSERT_TRUE(strengthened.ok());
    EXPECT_EQ(*strengthened, "Strengthened from naming a speaker on " + today);
    Person p = v.people().at(0);
    EXPECT_EQ(p.samples, 4u);
    for (size_t i = 0; i < kDim; ++i) EXPECT_EQ(p.print[i], (axis(0)[i] * 3.0f + near[i]) / 4.0f) << i;

    const Print kept = p.print;
    struct Case {
        const char* what;
        Print print;
        float seconds;
        std::string detail;
        const char* kind;
    };
    const std::vector<Case> cases = {
        {"similarity 0.29: too different", at(0.29f, 2), 20, "Not updated on " + today + ": voice too different",
         "too_different"},
        {"11 s: too short", near, 11, "Not updated on " + today + ": not enough clear speech", "too_short"},
        {"a print of another length: too different", Print(4, 1.0f), 20,
         "Not updated on " + today + ": voice too different", "too_different"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = learn("Vera", c.print, c.seconds, false);
        ASSERT_TRUE(got.ok());
        EXPECT_EQ(*got, c.detail);
        Person now = v.people().at(0);
        EXPECT_EQ(now.print, kept);
        EXPECT_EQ(now.samples, 4u);
        auto l = v.locked();
        auto last = l.db().scalar("SELECT kind || '|' || detail FROM events ORDER BY id DESC LIMIT 1");
        ASSERT_TRUE(last.ok() && *last);
        EXPECT_EQ(std::get<std::string>(**last), std::string(c.kind) + "|" + c.detail);
    }
}

}  // namespace
}  // namespace mondrel::voices
