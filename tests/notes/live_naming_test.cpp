// Naming the speakers of a running meeting: every step through the bodies the live commands call,
// over a live transcript set up by hand in a recording of a notes engine on a temporary notes.db,
// with a sink that keeps what the live window was sent. Then the names offered for naming and the
// notes list a typed query finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/lock.hpp"
#include "core/text.hpp"
#include "notes/edit_fixture.hpp"
#include "notes/live_access.hpp"
#include "notes/recording.hpp"
#include "notes/store.hpp"

using namespace mondrel;
using namespace mondrel::notes::live;
using notes::testing::Engine;
using notes::testing::FakeVoices;

namespace {

LiveLine line(uint64_t id, uint64_t start, uint64_t end, std::string speaker, bool final,
              std::optional<uint32_t> diar = std::nullopt) {
    LiveLine l;
    l.id = id;
    l.start_ms = start;
    l.end_ms = end;
    l.speaker = std::move(speaker);
    l.text = "words of line " + std::to_string(id);
    l.final = final;
    l.diar_speaker = diar;
    return l;
}

json::Json opt_json(const std::optional<std::string>& s) { return s ? json::Json(*s) : json::Json(nullptr); }

// Every field of the live state as text; `with_undo` adds the undo counter and the pending
// step's token (undo takes back a step, never the counter).
std::string serialized(const LiveFields& f, bool with_undo) {
    json::Json lines = json::Json::array();
    for (const auto& l : f.lines) {
        lines.push_back({l.id, l.start_ms, l.end_ms, l.speaker, l.text, l.final, opt_json(l.who),
                         l.diar_speaker ? json::Json(*l.diar_speaker) : json::Json(nullptr)});
    }
    json::Json numbers = json::Json::array();
    for (const auto& n : f.speaker_numbers) numbers.push_back({n.number, n.key});
    json::Json tags = json::Json::array();
    for (const auto& t : f.live_tags) tags.push_back({t.name, t.key, t.at_ms, t.learn});
    json::Json candidate = nullptr;
    if (f.talk.candidate) candidate = {f.talk.candidate->key, f.talk.candidate->since_ms, f.talk.candidate->last_ms};
    json::Json out = {{"lines", lines},
                      {"interim", {f.interim[0], f.interim[1]}},
                      {"numbers", numbers},
                      {"next_id", f.next_id},
                      {"names", f.names},
                      {"voiced", f.voiced},
                      {"suggest", f.suggest},
                      {"user", f.user},
                      {"taken_back", f.taken_back},
                      {"longest", f.longest_ms},
                      {"talk", {opt_json(f.talk.talking), opt_json(f.talk.talking_prev), candidate}},
                      {"tags", tags},
                      {"recent", f.recent_names}};
    if (with_undo) {
        out["counter"] = f.undo_counter;
        out["pending"] = f.undo ? json::Json(f.undo->token) : json::Json(nullptr);
    }
    return out.dump();
}

// A meeting of the user (whose label is Wren) and three others: s2's latest line is still heard,
// s3 is known by voice as Orla Venn, s2 has a voice suggestion; s2 talks now, s3 before.
struct Meeting {
    Engine e;
    std::shared_ptr<notes::RecordingSession> session = std::make_shared<notes::RecordingSession>();

    Meeting() {
        session->live = std::make_shared<LiveState>("Wren");
        {
            auto g = session->live->live.lock();
            LiveFields& f = **g;
            f.lines = {line(1, 0, 1000, "me", true),         line(2, 1000, 4000, "s1", true, 0),
                       line(3, 4000, 7000, "s2", true, 1),   line(4, 7000, 30000, "s3", true, 2),
                       line(5, 30000, 31000, "s2", false, 1)};
            f.speaker_numbers = {{0, "s1"}, {1, "s2"}, {2, "s3"}};
            f.next_id = 5;
            f.longest_ms = 23000;
            f.voiced = {{"s3", "Orla Venn"}};
            f.suggest = {{"s2", "Pim"}};
            f.talk.talking = "s2";
            f.talk.talking_prev = "s3";
        }
        **e.core->recording.lock() = session;
    }
    LiveFields fields() { return **session->live->live.lock(); }
    void edit(const std::function<void(LiveFields&)>& fn) { fn(**session->live->live.lock()); }
    size_t updates() {
        std::lock_guard g(e.ui.m);
        size_t n = 0;
        for (const auto& s : e.ui.sink) n += s.rfind("live ", 0) == 0;
        return n;
    }
    std::string last_update() {
        std::lock_guard g(e.ui.m);
        return e.ui.sink.empty() ? "" : e.ui.sink.back();
    }
};

using Op = std::function<Result<NamingResult>(notes::NotesEngine&)>;

Op name(std::string key, std::string n, bool force = false, std::optional<uint64_t> at = std::nullopt) {
    return [=](notes::NotesEngine& e) { return name_speaker(e, key, n, at, force); };
}
Op fix(uint64_t id, bool whole, FixTarget::Kind kind, std::string value, bool force = false) {
    return [=](notes::NotesEngine& e) { return fix_line(e, id, whole, FixTarget{kind, value}, force); };
}
Op join(std::string from, std::string into) {
    return [=](notes::NotesEngine& e) { return merge_speakers(e, from, into); };
}
constexpr auto kName = FixTarget::Kind::Name;
constexpr auto kKey = FixTarget::Kind::Speaker;

// The reply as the command answers it: the JSON text, or the error sentence.
std::string reply(const Result<NamingResult>& r) {
    if (!r) return r.error().message;
    if (r->kind == NamingResult::Kind::Error) return r->error;
    return json::write(name_reply(*r));
}

// What live_undo answers: "Undone" or the error sentence.
std::string undo_reply(notes::NotesEngine& e, uint64_t token) {
    auto r = undo_naming(e, token);
    return r ? "Undone" : r.error().message;
}

struct Want {
    NameMap names, voiced, suggest;
    std::vector<LiveTag> tags;
    std::vector<std::string> recent;
};

struct Row {
    const char* what;
    std::function<void(Meeting&)> before;  // steps and edits before the one tested
    Op op;
    std::string reply;
    std::optional<Want> want;  // none: the state stays as it was
    std::function<void(const LiveFields&)> more = {};
};

void prep(Meeting& m, std::initializer_list<Op> ops) {
    for (const auto& op : ops) ASSERT_TRUE(op(m.e.e()).ok());
}

const NameMap kVoiced{{"s3", "Orla Venn"}};
const NameMap kSuggest{{"s2", "Pim"}};
const std::string kNoStep = R"j({"status":"named","token":0,"text":""})j";

}  // namespace

TEST(LiveNaming, EveryStepAnswersChangesAndUndoes) {
    const std::vector<Row> rows = {
        {"a name with blanks", {}, name("s2", "  Ana   Maria "),
         R"j({"status":"named","token":1,"text":"Named Speaker 2 → Ana Maria"})j",
         Want{{{"s2", "Ana Maria"}}, kVoiced, {}, {{"Ana Maria", "s2", 31000, true}}, {"Ana Maria"}}},
        {"the same name again", [](Meeting& m) { prep(m, {name("s2", "Ana Maria")}); }, name("s2", "Ana Maria"), kNoStep,
         std::nullopt},
        {"a name another speaker has", [](Meeting& m) { prep(m, {name("s1", "dana")}); }, name("s2", "Dana"),
         R"j({"status":"conflict","name":"dana","other":"s1","other_label":"Speaker 1","key_label":"Speaker 2"})j",
         std::nullopt},
        {"forced", [](Meeting& m) { prep(m, {name("s1", "dana")}); }, name("s2", "Dana", true),
         R"j({"status":"named","token":2,"text":"Named Speaker 2 → Dana (2)"})j",
         Want{{{"s1", "dana"}, {"s2", "Dana (2)"}}, kVoiced, {},
              {{"dana", "s1", 4000, true}, {"Dana (2)", "s2", 31000, false}}, {"Dana (2)", "dana"}}},
        {"forced past a taken number", [](Meeting& m) { prep(m, {name("s1", "dana"), name("s3", "Dana (2)")}); },
         name("s2", "DANA", true), R"j({"status":"named","token":3,"text":"Named Speaker 2 → DANA (3)"})j",
         Want{{{"s1", "dana"}, {"s2", "DANA (3)"}, {"s3", "Dana (2)"}}, kVoiced, {},
              {{"dana", "s1", 4000, true}, {"Dana (2)", "s3", 30000, true}, {"DANA (3)", "s2", 31000, false}},
              {"DANA (3)", "Dana (2)", "dana"}}},
        {"a name found only by voice", {}, name("s2", "orla  venn"),
         R"j({"status":"conflict","name":"Orla Venn","other":"s3","other_label":"Speaker 3","key_label":"Speaker 2"})j",
         std::nullopt},
        {"renamed, then forced: the earlier tag is not learned", [](Meeting& m) { prep(m, {name("s2", "Ana", false, 5000)}); },
         name("s2", "Orla Venn", true, 20000), R"j({"status":"named","token":2,"text":"Named Ana → Orla Venn (2)"})j",
         Want{{{"s2", "Orla Venn (2)"}}, kVoiced, {},
              {{"Orla Venn (2)", "s2", 5000, false}, {"Orla Venn (2)", "s2", 20000, false}}, {"Orla Venn (2)", "Ana"}}},
        {"the user's channel", {}, name("me", "Ana"), "That's you. Your name is set in Settings.", std::nullopt},
        {"the own name", {}, name("s2", " wREN "), "That's your own name. Pick the person you mean.", std::nullopt},
        {"blanks", {}, name("s2", " \t\n "), "Type a name", std::nullopt},
        {"a key never seen", {}, name("s9", "Ana"), "That speaker is no longer in the transcript.", std::nullopt},
        {"an empty key", {}, name("", "Ana"), "That speaker is no longer in the transcript.", std::nullopt},
        {"a line still heard", {}, fix(5, false, kName, "Ana"), "Wait for the line to finish, then click its name.",
         std::nullopt},
        {"line 0", {}, fix(0, false, kName, "Ana"), "That line is gone.", std::nullopt},
        {"an unknown line", {}, fix(77, false, kKey, "s1"), "That line is gone.", std::nullopt},
        {"a line to a key never seen", {}, fix(3, false, kKey, "s8"), "That speaker is no longer in the transcript.",
         std::nullopt},
        {"a line named with blanks", {}, fix(3, false, kName, "  "), "Type a name", std::nullopt},
        {"a line named with the own name", {}, fix(3, false, kName, "WREN"),
         R"j({"status":"named","token":1,"text":"Moved this line to Wren"})j", Want{{}, kVoiced, kSuggest, {}, {}},
         [](const LiveFields& f) { EXPECT_EQ(f.lines[2], (LiveLine{3, 4000, 7000, "me", "words of line 3", true, {}, {}})); }},
        {"a line to its own speaker", {}, fix(3, false, kKey, "s2"), kNoStep, std::nullopt},
        {"a line with a person to its own speaker", [](Meeting& m) { prep(m, {fix(3, false, kName, "Zed")}); },
         fix(3, false, kKey, "s2"), R"j({"status":"named","token":2,"text":"Moved this line to Speaker 2"})j",
         Want{{}, kVoiced, kSuggest, {}, {"Zed"}},
         [](const LiveFields& f) { EXPECT_EQ(f.lines[2], (LiveLine{3, 4000, 7000, "s2", "words of line 3", true, {}, {}})); }},
        {"a line to a speaker by the name in force", {}, fix(2, false, kName, "orla venn"),
         R"j({"status":"named","token":1,"text":"Moved this line to Orla Venn"})j", Want{{}, kVoiced, kSuggest, {}, {}},
         [](const LiveFields& f) { EXPECT_EQ(f.lines[1].speaker, "s3"); }},
        {"a line named on its own", {}, fix(3, false, kName, " Zed  Ray"),
         R"j({"status":"named","token":1,"text":"Named this line → Zed Ray"})j", Want{{}, kVoiced, kSuggest, {}, {"Zed Ray"}},
         [](const LiveFields& f) {
             EXPECT_EQ(f.lines[2].who, "Zed Ray");
             EXPECT_EQ(f.lines[2].speaker, "s2");
             EXPECT_EQ(f.lines[2].diar_speaker, 1u);
         }},
        {"the whole of the user's channel", {}, fix(1, true, kName, "Ana"),
         "Everything on your channel can't be renamed. Fix its lines one by one.", std::nullopt},
        {"a whole speaker into the user", {}, fix(3, true, kKey, "me"),
         "Everything from this speaker can't become you. Fix its lines one by one.", std::nullopt},
        {"a whole speaker named from a line still heard", {}, fix(5, true, kName, "Ana"),
         R"j({"status":"named","token":1,"text":"Named Speaker 2 → Ana"})j",
         Want{{{"s2", "Ana"}}, kVoiced, {}, {{"Ana", "s2", 31000, true}}, {"Ana"}}},
        {"a whole speaker named at its line's end", {}, fix(3, true, kName, "Ana"),
         R"j({"status":"named","token":1,"text":"Named Speaker 2 → Ana"})j",
         Want{{{"s2", "Ana"}}, kVoiced, {}, {{"Ana", "s2", 7000, true}}, {"Ana"}}},
        {"a speaker joined with itself", {}, join("s2", "s2"), "Pick two other people to join.", std::nullopt},
        {"a speaker joined into the user", {}, join("s2", "me"), "Pick two other people to join.", std::nullopt},
        {"a speaker joined into one never seen", {}, join("s2", "s8"), "That speaker is no longer in the transcript.",
         std::nullopt},
        {"joined into a speaker without names", [](Meeting& m) { prep(m, {name("s3", "Bo")}); }, join("s3", "s1"),
         R"j({"status":"named","token":2,"text":"Joined Speaker 3 into Speaker 1"})j",
         Want{{{"s1", "Bo"}}, {}, kSuggest, {{"Bo", "s1", 30000, true}}, {"Bo"}},
         [](const LiveFields& f) {
             EXPECT_EQ(f.lines[3].speaker, "s1");
             EXPECT_EQ(f.lines[3].diar_speaker, 2u);
             EXPECT_EQ(f.speaker_numbers, (std::vector<SpeakerNumber>{{0, "s1"}, {1, "s2"}, {2, "s1"}}));
             EXPECT_EQ(f.talk.talking, "s2");
             EXPECT_EQ(f.talk.talking_prev, "s1");
         }},
        {"joined into a speaker known by voice",
         [](Meeting& m) {
             m.edit([](LiveFields& f) { f.voiced["s1"] = "Kit"; });
             prep(m, {name("s3", "Bo")});
         },
         fix(4, true, kKey, "s1"), R"j({"status":"named","token":2,"text":"Joined Speaker 3 into Speaker 1"})j",
         Want{{}, {{"s1", "Kit"}}, kSuggest, {}, {"Bo"}},
         [](const LiveFields& f) { EXPECT_EQ(f.lines[3].speaker, "s1"); }},
        {"the talking speaker joined into the one before", {}, join("s2", "s3"),
         R"j({"status":"named","token":1,"text":"Joined Speaker 2 into Speaker 3"})j", Want{{}, kVoiced, {}, {}, {}},
         [](const LiveFields& f) {
             EXPECT_EQ(f.talk.talking, "s3");
             EXPECT_EQ(f.talk.talking_prev, std::nullopt);
             EXPECT_EQ(f.lines[4].speaker, "s3");
         }},
        {"named twice under 12 s apart", [](Meeting& m) { prep(m, {name("s2", "Ana", false, 5000)}); },
         name("s2", "Ann", false, 16999), R"j({"status":"named","token":2,"text":"Named Ana → Ann"})j",
         Want{{{"s2", "Ann"}}, kVoiced, {}, {{"Ann", "s2", 16999, true}}, {"Ann", "Ana"}}},
        {"named twice 12 s apart", [](Meeting& m) { prep(m, {name("s2", "Ana", false, 5000)}); },
         name("s2", "Ann", false, 17000), R"j({"status":"named","token":2,"text":"Named Ana → Ann"})j",
         Want{{{"s2", "Ann"}}, kVoiced, {}, {{"Ann", "s2", 5000, true}, {"Ann", "s2", 17000, true}}, {"Ann", "Ana"}}},
        {"a moment past the transcript's end", {}, name("s1", "Ana", false, 99000),
         R"j({"status":"named","token":1,"text":"Named Speaker 1 → Ana"})j",
         Want{{{"s1", "Ana"}}, kVoiced, kSuggest, {{"Ana", "s1", 31000, true}}, {"Ana"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Meeting m;
        if (row.before) row.before(m);
        const std::string was = serialized(m.fields(), true);
        const std::string was_plain = serialized(m.fields(), false);
        const uint64_t pending = m.fields().undo ? m.fields().undo->token : 0;
        const size_t sent = m.updates();

        auto r = row.op(m.e.e());
        EXPECT_EQ(reply(r), row.reply);
        const LiveFields f = m.fields();
        if (!row.want) {
            // Refused, a conflict or nothing to change: not a byte changed, nothing sent.
            EXPECT_EQ(serialized(f, true), was);
            EXPECT_EQ(m.updates(), sent);
            continue;
        }
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(f.names, row.want->names);
        EXPECT_EQ(f.voiced, row.want->voiced);
        EXPECT_EQ(f.suggest, row.want->suggest);
        EXPECT_EQ(f.live_tags, row.want->tags);
        EXPECT_EQ(f.recent_names, row.want->recent);
        if (row.more) row.more(f);
        ASSERT_EQ(m.updates(), sent + 1);
        // The window hears the names in force with the lines that changed.
        auto update = json::parse(m.last_update().substr(5)).value()["update"];
        EXPECT_EQ(update["names"], json::Json(f.effective_names()));
        EXPECT_EQ(update["upsert"].size(), r->upsert.size());

        // An older step's token is too late; this one's puts everything back.
        if (pending) {
            EXPECT_EQ(undo_reply(m.e.e(), pending), "Too late to undo that one.");
        }
        ASSERT_EQ(undo_reply(m.e.e(), r->token), "Undone");
        EXPECT_EQ(serialized(m.fields(), false), was_plain);
        EXPECT_EQ(m.updates(), sent + 2);
        EXPECT_EQ(undo_reply(m.e.e(), r->token), "Too late to undo that one.");
        EXPECT_EQ(m.updates(), sent + 2);
    }
}

TEST(LiveNaming, TheNamesTypedKeepTheLatestTwelve) {
    Meeting m;
    for (int i = 1; i <= 13; ++i) ASSERT_TRUE(name_speaker(m.e.e(), "s2", "Name " + std::to_string(i), std::nullopt, false).ok());
    std::vector<std::string> want;
    for (int i = 13; i >= 2; --i) want.push_back("Name " + std::to_string(i));
    EXPECT_EQ(m.fields().recent_names, want);
    // Typed again in other letter case: to the front, once.
    ASSERT_TRUE(fix_line(m.e.e(), 2, false, FixTarget{kName, "NAME 5"}, false).ok());
    auto recent = m.fields().recent_names;
    ASSERT_EQ(recent.size(), 12u);
    EXPECT_EQ(recent[0], "NAME 5");
    EXPECT_EQ(std::count_if(recent.begin(), recent.end(), [](const std::string& n) { return text::ascii_iequals(n, "name 5"); }),
              1);
    // Undo brings back the list before the step.
    ASSERT_EQ(undo_reply(m.e.e(), m.fields().undo_counter), "Undone");
    EXPECT_EQ(m.fields().recent_names, want);
}

TEST(LiveNaming, OddNames) {
    Meeting m;
    const std::string huge(10 * 1024, 'x');
    EXPECT_EQ(reply(name_speaker(m.e.e(), "s1", huge, std::nullopt, false)),
              R"({"status":"named","token":1,"text":"Named Speaker 1 → )" + huge + R"("})");
    // Invalid UTF-8 is stored made valid.
    const std::string made_valid = "Ren\xEF\xBF\xBD\xEF\xBF\xBD" "e";
    auto r = name_speaker(m.e.e(), "s2", "Ren\xff\xfe" "e", std::nullopt, false);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->text, "Named Speaker 2 → " + made_valid);
    EXPECT_EQ(m.fields().names.at("s2"), made_valid);
    // A name already carrying a number in brackets gets another one when forced.
    ASSERT_TRUE(name_speaker(m.e.e(), "s1", "Ana (2)", std::nullopt, false).ok());
    r = name_speaker(m.e.e(), "s2", "ana (2)", std::nullopt, true);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->text, "Named " + made_valid + " → ana (2) (2)");
    EXPECT_EQ(r->token, 4u);
}

TEST(LiveNaming, NoLiveTranscriptOrADamagedLock) {
    const std::string no_live = "No live transcript";
    const std::string poisoned = kPoisonedText;
    struct Case {
        const char* what;
        std::function<void(Meeting&)> set;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"nothing records", [](Meeting& m) { **m.e.core->recording.lock() = nullptr; }, no_live},
        {"no live transcript", [](Meeting& m) { m.session->live = nullptr; }, no_live},
        {"the recording lock", [](Meeting& m) { m.e.core->recording.poison(); }, poisoned},
        {"the live lock", [](Meeting& m) { m.session->live->live.poison(); }, poisoned},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Meeting m;
        c.set(m);
        EXPECT_EQ(reply(name_speaker(m.e.e(), "s2", "Ana", std::nullopt, false)), c.want);
        EXPECT_EQ(reply(fix_line(m.e.e(), 3, false, FixTarget{kName, "Ana"}, false)), c.want);
        EXPECT_EQ(reply(merge_speakers(m.e.e(), "s2", "s3")), c.want);
        EXPECT_EQ(undo_reply(m.e.e(), 1), c.want);
        auto lock = lock_speaker_now(m.e.e());
        EXPECT_EQ(lock ? std::string("a speaker") : lock.error().message, c.want);
        EXPECT_EQ(m.updates(), 0u);
    }
}

TEST(LiveNaming, TheSpeakerToNameNow) {
    Meeting m;
    // The talking speaker, with the end of its latest line.
    EXPECT_EQ(*lock_speaker_now(m.e.e()).value(), (SpeakerLock{"s2", "Speaker 2", 31000}));
    // The user talks: the last other speaker.
    m.edit([](LiveFields& f) {
        f.talk.talking = "me";
        f.lines.push_back(line(6, 31000, 32000, "s3", true));
        f.lines.push_back(line(7, 32000, 33000, "me", true));
    });
    EXPECT_EQ(*lock_speaker_now(m.e.e()).value(), (SpeakerLock{"s3", "Orla Venn", 32000}));
    // Only the user has spoken.
    m.edit([](LiveFields& f) {
        f.lines = {line(1, 0, 1000, "me", true)};
        f.talk = {};
        f.talk.talking = "me";
    });
    auto none = lock_speaker_now(m.e.e());
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
}

namespace {

struct Voices : FakeVoices {
    std::vector<std::string> names;
    std::vector<std::string> people_names() override { return names; }
};

notes::Note note_with(std::string created, std::string title, std::vector<std::string> speakers,
                      std::vector<std::string> tags = {}) {
    notes::Note n = Engine::sample();
    n.created_at = std::move(created);
    n.title = std::move(title);
    n.tags = std::move(tags);
    n.speakers.clear();
    uint32_t num = 2;
    for (auto& s : speakers) {
        n.speakers.push_back(notes::Speaker{"s" + std::to_string(num), num, std::move(s), false, "", false});
        ++num;
    }
    return n;
}

}  // namespace

TEST(PeopleOffered, NotesSpeakersThenKnownVoices) {
    Engine e;  // the user's label: Dana
    auto voices = std::make_shared<Voices>();
    voices->names = {"Bert", " Quill ", "", "dana"};
    e.engine->services.voices = voices;
    e.insert(note_with("2026-11-01T09:00:00+00:00", "Older", {"anna", "Zoe", "Émile"}));
    e.insert(note_with("2026-11-20T09:00:00+00:00", "Newer", {"Anna", "DANA", "   ", " bert "}));
    e.insert(note_with("2026-11-10T09:00:00+00:00", "Middle", {"Carl"}));

    // Every note's speakers, each once as the newest note writes it, sorted without case.
    EXPECT_EQ(recent_people(e.e()), (std::vector<std::string>{"Anna", "bert", "Carl", "DANA", "Zoe", "Émile"}));
    // Offered: without the own label; the known voices after them, each once.
    const std::string all = R"j({"recent":[],"known":["Anna","bert","Carl","Zoe","Émile","Quill"]})j";
    EXPECT_EQ(json::write(offer_people(e.e()).to_json()), all);
    // Names offered as recent are left out of known.
    EXPECT_EQ(json::write(people(e.e(), {"ZOE", "quill"}).to_json()),
              R"j({"recent":["ZOE","quill"],"known":["Anna","bert","Carl","Émile"]})j");
    // Voices off, or the speaker model missing: no voice names.
    voices->on = false;
    EXPECT_EQ(people(e.e(), {}).known, (std::vector<std::string>{"Anna", "bert", "Carl", "Zoe", "Émile"}));
    voices->on = true;
    voices->model = false;
    EXPECT_EQ(people(e.e(), {}).known, (std::vector<std::string>{"Anna", "bert", "Carl", "Zoe", "Émile"}));
    voices->model = true;

    // With a meeting running, the names typed in it come first.
    auto session = std::make_shared<notes::RecordingSession>();
    session->live = std::make_shared<LiveState>("Dana");
    session->live->live.lock_or_die()->recent_names = {"Kai", "carl"};
    **e.core->recording.lock() = session;
    EXPECT_EQ(json::write(offer_people(e.e()).to_json()),
              R"j({"recent":["Kai","carl"],"known":["Anna","bert","Zoe","Émile","Quill"]})j");
    // A damaged live lock offers no recent names, without a message.
    session->live->live.poison();
    EXPECT_EQ(json::write(offer_people(e.e()).to_json()), all);
}

TEST(PeopleOffered, AtMostFortyKnown) {
    Engine e;
    std::vector<std::string> many;
    for (int i = 0; i < 45; ++i) many.push_back("Person " + std::to_string(100 + i));
    e.insert(note_with("2026-11-01T09:00:00+00:00", "Big", many));
    auto known = people(e.e(), {}).known;
    ASSERT_EQ(known.size(), 40u);
    EXPECT_EQ(known.front(), "Person 100");
    EXPECT_EQ(known.back(), "Person 139");
}

TEST(NotesFiltered, TagsAndTitleWords) {
    Engine e;
    const int64_t plan = e.insert(note_with("2026-11-03T09:00:00+00:00", "Weekly review plan", {}, {"weekly"}));
    const int64_t review = e.insert(note_with("2026-11-02T09:00:00+00:00", "Weekly review", {}, {"weekly"}));
    const int64_t other = e.insert(note_with("2026-11-01T09:00:00+00:00", "Plan and review", {}, {"sales"}));
    auto ids = [&](std::string_view query) {
        std::vector<int64_t> out;
        for (const auto& item : notes::list_notes_filtered(*e.core, query)) out.push_back(item.id);
        return out;
    };
    EXPECT_EQ(ids("#Weekly review plan"), std::vector<int64_t>{plan});
    EXPECT_EQ(ids("  plan\treview "), (std::vector<int64_t>{plan, other}));
    EXPECT_EQ(ids("#"), (std::vector<int64_t>{plan, review, other}));
    EXPECT_EQ(ids(""), (std::vector<int64_t>{plan, review, other}));
    // Words are bound, never part of the statement.
    EXPECT_EQ(ids("' OR 1=1 --"), std::vector<int64_t>{});
    EXPECT_EQ(ids("#sales' OR '1'='1"), std::vector<int64_t>{});
    // A failing query, or a damaged database lock: nothing, without a message.
    ASSERT_TRUE((**e.core->db_lock.lock())->exec("DROP TABLE note_tags").ok());
    EXPECT_EQ(ids("#weekly"), std::vector<int64_t>{});
    e.core->db_lock.poison();
    EXPECT_EQ(ids(""), std::vector<int64_t>{});
}
