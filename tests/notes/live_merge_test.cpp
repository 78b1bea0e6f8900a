#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

#include "core/log.hpp"
#include "notes/edit.hpp"
#include "notes/folders.hpp"
#include "notes/live/merge.hpp"

using namespace mondrel;
using namespace mondrel::notes;
using namespace mondrel::notes::live;

namespace {

// Keeps every live update it is handed.
struct LiveSink : NotesUi {
    std::mutex m;
    std::vector<LiveUpdate> updates;
    void emit_event(std::string_view, std::string_view) override {}
    void poke_search() override {}
    void refresh_tray() override {}
    void recbar_state(const json::OJson&) override {}
    void play_sound(int) override {}
    void usage_milestone() override {}
    void live_window(bool) override {}
    void live_update(const LiveUpdate& u) override {
        std::lock_guard g(m);
        updates.push_back(u);
    }
};

HeardPiece word(std::string text, uint64_t start, uint64_t end, std::optional<uint32_t> voice = std::nullopt) {
    return HeardPiece{std::move(text), voice, start, end};
}

HeardBatch batch(std::vector<HeardPiece> pieces, bool final = true) { return HeardBatch{std::move(pieces), final}; }

// One recording's live transcript with both sides' tracks.
struct Live {
    LiveSink sink;
    std::shared_ptr<capture::CaptureStatus> status = std::make_shared<capture::CaptureStatus>();
    LivePtr state = std::make_shared<LiveState>("Dana", status);
    LiveTrack mic{state, &sink, kMic};
    LiveTrack them{state, &sink, kThem};

    void echo(std::vector<capture::EchoSpan> spans) { *status->echo_spans.lock_or_die() = std::move(spans); }
    void add_echo(capture::EchoSpan span) { status->echo_spans.lock_or_die()->push_back(span); }

    std::vector<LiveLine> lines() { return state->live.lock_or_die()->lines; }
    LiveFields fields() { return *state->live.lock_or_die(); }
    LiveUpdate last() {
        EXPECT_FALSE(sink.updates.empty());
        return sink.updates.empty() ? LiveUpdate{} : sink.updates.back();
    }
};

std::string bytes(size_t n, char c) { return std::string(n, c); }

std::vector<std::string> texts(const std::vector<LiveLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.speaker + ":" + l.text);
    return out;
}

}  // namespace

TEST(LiveMerge, InterimIsReplacedByTheFinalUnderANewId) {
    Live f;
    merge_lines(f.mic, batch({word("hello", 100, 400)}, false));
    ASSERT_EQ(f.sink.updates.size(), 1u);
    EXPECT_TRUE(f.last().remove.empty());
    ASSERT_EQ(f.last().upsert.size(), 1u);
    EXPECT_EQ(f.last().upsert[0].id, 1u);
    EXPECT_FALSE(f.last().upsert[0].final);

    merge_lines(f.mic, batch({word("hello", 100, 400), word("there", 450, 700)}));
    EXPECT_EQ(f.last().remove, std::vector<uint64_t>{1});
    ASSERT_EQ(f.last().upsert.size(), 1u);
    EXPECT_EQ(f.last().upsert[0].id, 2u);
    EXPECT_TRUE(f.last().upsert[0].final);
    EXPECT_EQ(f.last().upsert[0].text, "hello there");
    EXPECT_EQ(texts(f.lines()), std::vector<std::string>{"me:hello there"});
    EXPECT_TRUE(f.fields().interim[kMic].empty());
}

TEST(LiveMerge, ExtendingALineByGapAndLength) {
    struct Case {
        uint64_t gap_ms;
        size_t first, second;
        size_t lines;
    };
    for (const Case& c : std::vector<Case>{{1200, 100, 150, 1},
                                           {1499, 100, 150, 1},
                                           {1500, 100, 150, 2},
                                           {2000, 100, 150, 2},
                                           {1200, 200, 150, 2},
                                           {1200, 169, 150, 1},
                                           {1200, 170, 150, 2}}) {
        Live f;
        merge_lines(f.them, batch({word(bytes(c.first, 'a'), 1000, 2000, 1)}));
        merge_lines(f.them, batch({word(bytes(c.second, 'b'), 2000 + c.gap_ms, 4000 + c.gap_ms, 1)}));
        auto lines = f.lines();
        ASSERT_EQ(lines.size(), c.lines) << c.gap_ms << " " << c.first;
        if (c.lines == 1) {
            EXPECT_EQ(lines[0].text, bytes(c.first, 'a') + " " + bytes(c.second, 'b'));
            EXPECT_EQ(lines[0].end_ms, 4000 + c.gap_ms);
            EXPECT_EQ(lines[0].speaker, "s2");
            EXPECT_EQ(lines[0].diar_speaker, 1u);
            // The whole extended line goes out under its old id.
            ASSERT_EQ(f.last().upsert.size(), 1u);
            EXPECT_EQ(f.last().upsert[0], lines[0]);
        }
    }
}

TEST(LiveMerge, ALineNamedByHandIsNeverExtended) {
    Live f;
    merge_lines(f.them, batch({word("first words", 1000, 2000)}));
    f.state->live.lock_or_die()->lines[0].who = "";
    merge_lines(f.them, batch({word("more", 2100, 2500)}));
    auto lines = f.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "first words");
    EXPECT_EQ(lines[1].text, "more");
}

TEST(LiveMerge, InterimAndOtherSpeakersNeverExtend) {
    Live f;
    merge_lines(f.them, batch({word("one", 1000, 1500, 0)}));
    merge_lines(f.them, batch({word("two", 1600, 1900, 0)}, false));  // interim: a line of its own
    merge_lines(f.them, batch({word("three", 2000, 2300, 5)}));       // another voice
    EXPECT_EQ(texts(f.lines()), (std::vector<std::string>{"s2:one", "s3:three"}));
}

TEST(LiveMerge, LinesStayInStartOrder) {
    Live f;
    merge_lines(f.them, batch({word("late", 5000, 6000)}));
    merge_lines(f.mic, batch({word("early", 1000, 2000)}));
    merge_lines(f.mic, batch({word("same start", 5000, 5500)}, false));
    EXPECT_EQ(texts(f.lines()), (std::vector<std::string>{"me:early", "s2:late", "me:same start"}));
}

TEST(LiveMerge, AudioEchoTakesBackAtExactlyHalf) {
    for (uint64_t covered : {150u, 149u}) {
        Live f;
        merge_lines(f.mic, batch({word("is this thing on", 1000, 1300)}));
        ASSERT_EQ(f.lines().size(), 1u);
        f.echo({{1000, 1000 + covered}});
        merge_lines(f.them, batch({word("unrelated", 9000, 9500)}));
        if (covered == 150) {
            EXPECT_EQ(texts(f.lines()), std::vector<std::string>{"s2:unrelated"});
            EXPECT_EQ(f.last().remove, std::vector<uint64_t>{1});
            EXPECT_EQ(f.fields().taken_back, 1u);
        } else {
            EXPECT_EQ(f.lines().size(), 2u) << covered;
            EXPECT_EQ(f.fields().taken_back, 0u);
        }
    }
}

TEST(LiveMerge, EchoSpansLikeTheFirstHalfHideANewMicGroup) {
    Live f;
    f.echo({{1100, 1150}, {900, 1100}});  // two spans adding up to half of 1000..1300
    log::Capture logs;
    merge_lines(f.mic, batch({word("a", 1000, 1100), word("b", 1100, 1300)}));
    EXPECT_TRUE(f.lines().empty());
    EXPECT_TRUE(f.sink.updates.empty());  // nothing changed, nothing sent
    EXPECT_EQ(f.fields().taken_back, 1u);
    EXPECT_TRUE(logs.contains("live: mic 2 words: echo of an other-people line, not shown (levels mic 0.00, them 0.00)"));
}

TEST(LiveMerge, WordEchoNeedsSevenOfTenWords) {
    const std::string other = "w1 w2 w3 w4 w5 w6 w7 x8 x9 x10";
    for (int found : {7, 6}) {
        std::string mic;
        for (int i = 1; i <= 10; ++i) mic += (i <= found ? "W" : "m") + std::to_string(i) + (i < 10 ? " " : "");
        // The other side first: the microphone group is not shown.
        Live f;
        merge_lines(f.them, batch({word(other, 1000, 4000)}));
        merge_lines(f.mic, batch({word(mic, 5400, 7000)}));
        EXPECT_EQ(f.lines().size(), found == 7 ? 1u : 2u) << found;
        // The microphone first: the other side's group takes it back.
        Live g;
        merge_lines(g.mic, batch({word(mic, 5400, 7000)}));
        merge_lines(g.them, batch({word(other, 1000, 4000)}));
        EXPECT_EQ(texts(g.lines()).size(), found == 7 ? 1u : 2u) << found;
        if (found == 7) {
            EXPECT_EQ(g.last().remove, std::vector<uint64_t>{1});
        }
    }
    // Outside the 1.5 s window the words don't count.
    Live h;
    merge_lines(h.them, batch({word(other, 1000, 4000)}));
    merge_lines(h.mic, batch({word("W1 W2 W3 W4 W5 W6 W7 m8 m9 m10", 5500, 7000)}));
    EXPECT_EQ(h.lines().size(), 2u);
}

TEST(LiveMerge, LongLinesAreStillFoundNearTheirEnds) {
    // A line grown by extensions to 10.6 s: the word test near its end still reads it.
    Live f;
    const char* said[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"};
    for (int i = 0; i < 6; ++i) merge_lines(f.them, batch({word(said[i], 2000u * i, 2000u * i + 600)}));
    ASSERT_EQ(f.lines().size(), 1u);
    merge_lines(f.mic, batch({word("alpha bravo charlie delta", 11'000, 12'000)}));
    EXPECT_EQ(f.lines().size(), 1u);

    // A microphone line grown to 10.6 s, half of it covered by a span at its end: taken back.
    Live g;
    for (int i = 0; i < 6; ++i) merge_lines(g.mic, batch({word(said[i], 2000u * i, 2000u * i + 600)}));
    ASSERT_EQ(g.lines().size(), 1u);
    g.echo({{5300, 10'600}});
    merge_lines(g.them, batch({word("unrelated", 30'000, 30'500)}));
    EXPECT_EQ(texts(g.lines()), std::vector<std::string>{"s2:unrelated"});
}

TEST(LiveMerge, ShortMicLinesCountAsEchoOnlyOnceTwoWereTakenBack) {
    Live f;
    // Two microphone groups lost to audio echo raise the count step by step.
    for (uint32_t taken = 0; taken <= 2; ++taken) {
        const uint64_t t = 10'000 * (taken + 1);
        merge_lines(f.them, batch({word("okay", t, t + 400)}));
        merge_lines(f.mic, batch({word("Okay.", t + 100, t + 500)}));
        const auto lines = f.lines();
        const bool shown = !lines.empty() && lines.back().speaker == "me" && lines.back().start_ms == t + 100;
        EXPECT_EQ(shown, taken <= 1) << "taken back before: " << taken;
        if (taken < 2) {
            f.add_echo({t + 1000, t + 2000});
            merge_lines(f.mic, batch({word("echo", t + 1000, t + 2000)}));
            EXPECT_EQ(f.fields().taken_back, taken + 1);
        }
    }
    // Above one, microphone interim text is dropped too.
    merge_lines(f.mic, batch({word("interim words here", 50'000, 50'500)}, false));
    EXPECT_TRUE(f.fields().interim[kMic].empty());
}

TEST(LiveMerge, VoicesGetKeysInOrderOfFirstAppearance) {
    Live f;
    merge_lines(f.them, batch({word("a", 0, 100, 3), word("b", 100, 200, 3), word("c", 200, 300, 0),
                               word("d", 300, 400), word("e", 400, 500, 7)}));
    EXPECT_EQ(texts(f.lines()), (std::vector<std::string>{"s2:a b", "s3:c d", "s4:e"}));
    auto fields = f.fields();
    EXPECT_EQ(fields.speaker_numbers, (std::vector<SpeakerNumber>{{3, "s2"}, {0, "s3"}, {7, "s4"}}));
    EXPECT_EQ(speaker_label(fields, "s2"), "Speaker 2");
    EXPECT_EQ(speaker_label(fields, "s3"), "Speaker 3");
    EXPECT_EQ(speaker_label(fields, "s4"), "Speaker 4");
    // The microphone side never gets a voice key.
    merge_lines(f.mic, batch({word("mine", 600, 700, 9)}));
    EXPECT_EQ(f.lines().back().speaker, "me");
    EXPECT_FALSE(f.lines().back().diar_speaker);
}

TEST(LiveMerge, SpeakerLabelTable) {
    struct Case {
        std::string key;
        std::optional<std::string> name, voiced, suggest;
        std::string user;
        std::string label;
    };
    for (const Case& c : std::vector<Case>{
             {"s2", "   ", "Ann", std::nullopt, "Dana", "Ann"},
             {"s2", "   ", std::nullopt, std::nullopt, "Dana", "Speaker 2"},
             {"s2", std::nullopt, std::nullopt, "Sue", "Dana", "Speaker 2"},  // a suggestion is no label
             {"s2", " Bo ", "Ann", std::nullopt, "Dana", " Bo "},
             {"s2", std::nullopt, " \t", std::nullopt, "Dana", "Speaker 2"},
             {"me", std::nullopt, std::nullopt, std::nullopt, "Dana", "Dana"},
             {"me", std::nullopt, std::nullopt, std::nullopt, "  ", "Me"},
             {"me", "Boss", std::nullopt, std::nullopt, "Dana", "Boss"},
             {"s12", std::nullopt, std::nullopt, std::nullopt, "", "Speaker 12"},
             {"x", std::nullopt, std::nullopt, std::nullopt, "", "x"},
         }) {
        LiveFields f;
        f.user = c.user;
        if (c.name) f.names[c.key] = *c.name;
        if (c.voiced) f.voiced[c.key] = *c.voiced;
        if (c.suggest) f.suggest[c.key] = *c.suggest;
        EXPECT_EQ(speaker_label(f, c.key), c.label) << c.key;
    }
}

TEST(LiveMerge, EffectiveNamesLetTheUserWinEvenBlank) {
    LiveFields f;
    f.voiced = {{"s2", "Ann"}, {"s3", "Bo"}};
    f.names = {{"s3", " "}, {"s4", "Cy"}};
    f.suggest = {{"s5", "Di"}};
    EXPECT_EQ(f.effective_names(), (NameMap{{"s2", "Ann"}, {"s3", " "}, {"s4", "Cy"}}));
}

TEST(LiveMerge, ANewTalkerTakesOverAfterOneAndAHalfSeconds) {
    struct Case {
        std::vector<std::pair<uint64_t, uint64_t>> turns;  // the newcomer's pieces
        bool takes_over;
    };
    for (const Case& c : std::vector<Case>{
             {{{10'000, 11'400}}, false},
             {{{10'000, 11'500}}, true},
             {{{10'000, 10'500}, {11'300, 11'500}}, true},   // a pause of 800 ms
             {{{10'000, 10'500}, {11'301, 11'600}}, false},  // 801 ms: a new turn of 299 ms
         }) {
        Live f;
        merge_lines(f.mic, batch({word("me first", 0, 1000)}));
        EXPECT_EQ(f.last().talking, (SpeakerPair{"me", "Dana"}));
        for (auto [s, e] : c.turns) merge_lines(f.them, batch({word("hi", s, e)}, false));
        auto t = f.fields().talk;
        if (c.takes_over) {
            EXPECT_EQ(t.talking, "s2");
            EXPECT_EQ(t.talking_prev, "me");
            EXPECT_FALSE(t.candidate);
            EXPECT_EQ(f.last().talking_prev, (SpeakerPair{"me", "Dana"}));
        } else {
            EXPECT_EQ(t.talking, "me") << c.turns.back().second;
            EXPECT_TRUE(t.candidate);
        }
    }
}

TEST(LiveMerge, TalkersWithoutLinesAreForgotten) {
    Live f;
    merge_lines(f.them, batch({word("hello", 0, 2000)}, false));
    EXPECT_EQ(f.fields().talk.talking, "s2");
    // The interim line is replaced by an echo-free final of another voice; s2 has no line left.
    merge_lines(f.them, batch({word("other", 2000, 2500, 4)}));
    auto t = f.fields().talk;
    EXPECT_EQ(t.talking, std::nullopt);
    EXPECT_EQ(t.talking_prev, std::nullopt);
    EXPECT_EQ(t.candidate, (TalkingState::Candidate{"s3", 2000, 2500}));
    EXPECT_EQ(f.last().talking, std::nullopt);
}

TEST(LiveMerge, APoisonedEchoLockOrNoStatusFindsNoEcho) {
    Live f;
    f.echo({{0, 10'000}});
    try {
        auto g = f.status->echo_spans.lock_or_die();
        throw std::runtime_error("a holder failed");
    } catch (const std::runtime_error&) {
    }
    merge_lines(f.mic, batch({word("kept", 100, 500)}));
    EXPECT_EQ(f.lines().size(), 1u);
    LiveSink sink;
    LiveTrack bare{std::make_shared<LiveState>("Dana"), &sink, kMic};
    log::Capture logs;
    merge_lines(bare, batch({word("kept", 100, 500)}));
    EXPECT_EQ(bare.state->live.lock_or_die()->lines.size(), 1u);
    EXPECT_TRUE(logs.contains("live: mic 1 words: shown as the user (levels )"));
}

TEST(LiveMerge, APoisonedLockDropsTheBatchWithoutAnEvent) {
    Live f;
    try {
        auto g = f.state->live.lock_or_die();
        throw std::runtime_error("a holder failed");
    } catch (const std::runtime_error&) {
    }
    merge_lines(f.them, batch({word("lost", 0, 100)}));
    EXPECT_TRUE(f.sink.updates.empty());
}

TEST(LiveMerge, LogLinesCarryTheLevels) {
    Live f;
    f.status->mic_level = 0.125f;
    f.status->them_level = 0.5f;
    log::Capture logs;
    merge_lines(f.them, batch({word("a", 0, 100), word("b", 100, 200)}));
    EXPECT_TRUE(logs.contains("live: other 2 words: shown as s2 (levels mic 0.12, them 0.50)"));
}

TEST(LiveMerge, WordEchoSplitsOnLettersAndNumbersOfAnyScript) {
    EXPECT_TRUE(word_echo("Grüße, ÄRGER — 42!", "ärger grüße 42", false));
    EXPECT_FALSE(word_echo("...", "anything", true));          // no words
    EXPECT_FALSE(word_echo("ok then", "ok then", false));      // two words, not short
    EXPECT_TRUE(word_echo("ok then", "OK, then.", true));
    EXPECT_FALSE(word_echo("ok then", "ok", true));
}

TEST(LiveUpdateJson, LinesAndUpdatesAreExact) {
    LiveLine l{57, 61230, 64010, "s2", "Hi \"you\"", true, std::nullopt, 3};
    EXPECT_EQ(json::write(line_json(l)),
              R"({"id":57,"start_ms":61230,"end_ms":64010,"speaker":"s2","text":"Hi \"you\"","final":true})");
    l.who = "";
    l.final = false;
    EXPECT_EQ(json::write(line_json(l)),
              R"({"id":57,"start_ms":61230,"end_ms":64010,"speaker":"s2","text":"Hi \"you\"","final":false,"who":""})");

    Live f;
    merge_lines(f.them, batch({word("hello", 0, 500)}));
    merge_lines(f.them, batch({word("again", 600, 900)}, false));
    EXPECT_EQ(json::write(live_update_json(f.last())),
              R"({"update":{"remove":[],"upsert":[{"id":2,"start_ms":600,"end_ms":900,"speaker":"s2","text":"again","final":false}],"talking":["s2","Speaker 2"],"talking_prev":null,"names":null,"suggest":null}})");
    merge_lines(f.them, batch({word("again", 600, 900)}));
    EXPECT_EQ(json::write(live_update_json(f.last())),
              R"({"update":{"remove":[2],"upsert":[{"id":1,"start_ms":0,"end_ms":900,"speaker":"s2","text":"hello again","final":true}],"talking":["s2","Speaker 2"],"talking_prev":null,"names":null,"suggest":null}})");
}

TEST(LiveUpdateJson, NamesUpdateWithoutLineChanges) {
    LiveFields f;
    f.user = "Dana";
    EXPECT_EQ(json::write(live_update_json(update_with_names(f, {}, {}))),
              R"({"update":{"remove":[],"upsert":[],"talking":null,"talking_prev":null,"names":{},"suggest":{}}})");
    f.talk.talking = "me";
    f.talk.talking_prev = "s3";
    f.names = {{"s3", "Zoe"}};
    f.voiced = {{"s2", "Ann"}, {"s3", "Bo"}};
    f.suggest = {{"s4", "Cy"}};
    EXPECT_EQ(json::write(live_update_json(update_with_names(f, {4}, {}))),
              R"({"update":{"remove":[4],"upsert":[],"talking":["me","Dana"],"talking_prev":["s3","Zoe"],"names":{"s2":"Ann","s3":"Zoe"},"suggest":{"s4":"Cy"}}})");
}

TEST(SetLineText, KeepsTheTextFromBeforeTheFirstEdit) {
    struct Case {
        std::vector<std::string> edits;
        std::string text;
        std::optional<std::string> original;
    };
    for (const Case& c : std::vector<Case>{{{"A"}, "A", std::nullopt},
                                           {{"B", "A"}, "A", std::nullopt},
                                           {{"B", "C"}, "C", "A"},
                                           {{"B", "C", "A"}, "A", std::nullopt}}) {
        Segment s;
        s.text = "A";
        for (const auto& e : c.edits) set_line_text(s, e);
        EXPECT_EQ(s.text, c.text);
        EXPECT_EQ(s.original, c.original) << c.edits.size();
    }
}
