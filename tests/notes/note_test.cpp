#include "notes/note.hpp"

#include <gtest/gtest.h>

using namespace mondrel::notes;

namespace {

Note full_note() {
    Note n;
    n.id = -7;
    n.created_at = "2025-03-04T10:15:00+01:00";
    n.duration_ms = 90000;
    n.title = "Weekly \"sync\"\n\x01/é";
    n.title_source = "user";
    n.meeting_title = std::nullopt;
    n.topic = "Plans";
    n.folder_style = 2;
    n.folder = "/home/u/Notes/2025-03-04 Weekly sync";
    n.audio_path = std::nullopt;
    n.status = "ready";
    n.source = "manual";
    n.channels = "both";
    n.template_id = "meeting-notes";
    n.segments = {{0, 1500, "me", "Hello\tthere", std::nullopt}, {1500, 3000, "s2", "Yes", std::string("yes")}};
    n.left_out = {{3000, 4000, "s3", "aside", std::nullopt}};
    n.exclusions.items = {{"s3", "Bo", false, {{3000, 4000}}}};
    n.exclusions.pending = "excluded";
    n.speakers = {{"me", 1, "Me", true, "", false}, {"s2", 2, "Ann", false, "Anna", true}};
    n.images = {{"snip 1.png", 307000, "", "clipboard"}};
    n.typed = {{1, "note", ""}, {2, "do it", "action"}};
    n.voice_tags = {{"Ann", 10, 20, false}};
    n.summary = "## Overview\r\n";
    n.summary_names = {{"s2", "Ann"}, {"me", "Me"}, {"a", "x"}};
    n.action_items = {{"Send", "Ann", "", true}};
    n.summary_stale = true;
    n.stt = "Groq";
    n.llm = "";
    n.tags = {"work", "q3-plans"};
    n.has_audio = false;
    n.imported = Imported{"file.md", "2025-03-05", "Tallywick", true};
    return n;
}

}  // namespace

TEST(NoteJson, FullNoteMatchesGolden) {
    const std::string golden =
        R"({"id":-7,"created_at":"2025-03-04T10:15:00+01:00","duration_ms":90000,)"
        R"("title":"Weekly \"sync\"\n\u0001/é","title_source":"user","meeting_title":null,"topic":"Plans",)"
        R"("folder_style":2,"folder":"/home/u/Notes/2025-03-04 Weekly sync","audio_path":null,"status":"ready",)"
        R"("stage":null,"error":null,"source":"manual","app":null,"channels":"both","template":"meeting-notes",)"
        R"("segments":[{"start_ms":0,"end_ms":1500,"speaker":"me","text":"Hello\tthere"},)"
        R"({"start_ms":1500,"end_ms":3000,"speaker":"s2","text":"Yes","original":"yes"}],)"
        R"("left_out":[{"start_ms":3000,"end_ms":4000,"speaker":"s3","text":"aside"}],)"
        R"("exclusions":{"items":[{"speaker":"s3","name":"Bo","whole":false,"ranges":[{"start_ms":3000,"end_ms":4000}]}],)"
        R"("notice":null,"pending":"excluded"},"summary_edited":false,)"
        R"("speakers":[{"key":"me","number":1,"name":"Me","mic":true},)"
        R"({"key":"s2","number":2,"name":"Ann","mic":false,"suggested":"Anna","by_voice":true}],)"
        R"("images":[{"file":"snip 1.png","offset_ms":307000,"caption":"","source":"clipboard"}],)"
        R"("typed":[{"offset_ms":1,"text":"note","kind":""},{"offset_ms":2,"text":"do it","kind":"action"}],)"
        R"("voice_tags":[{"name":"Ann","start_ms":10,"end_ms":20,"learn":false}],)"
        R"("summary":"## Overview\r\n","summary_names":{"a":"x","me":"Me","s2":"Ann"},)"
        R"("action_items":[{"task":"Send","owner":"Ann","due":"","mine":true}],"summary_stale":true,)"
        R"("suggested_tag":null,"stt":"Groq","llm":"","tags":["work","q3-plans"],"has_audio":false,)"
        R"("imported":{"from":"file.md","at":"2025-03-05","source_app":"Tallywick","timed":true}})";
    EXPECT_EQ(serialize_note(full_note()), golden);
}

TEST(NoteJson, EmptyNoteHasNullsAndEmptyParts) {
    Note n;
    std::string s = serialize_note(n);
    EXPECT_NE(s.find(R"("exclusions":{"items":[],"notice":null,"pending":null})"), std::string::npos);
    EXPECT_NE(s.find(R"("imported":null})"), std::string::npos);
    EXPECT_NE(s.find(R"("summary_names":{})"), std::string::npos);
}

TEST(NoteJson, BadUtf8AndControlsWrittenEscapedAndReadBackEqual) {
    std::vector<Segment> segs = {{1, 2, "s\"2", std::string("a\0b\n\xff\xfe\"\\", 9), std::nullopt}};
    std::string col = segments_json(segs);
    EXPECT_NE(col.find("\\u0000"), std::string::npos);
    auto back = read_segments(col);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].speaker, "s\"2");
    EXPECT_EQ(back[0].text, std::string("a\0b\n\xEF\xBF\xBD\xEF\xBF\xBD\"\\", 13));
}

TEST(NoteJson, PartsRoundTripThroughColumns) {
    Note n = full_note();
    EXPECT_EQ(read_segments(segments_json(n.segments)), n.segments);
    EXPECT_EQ(read_speakers(speakers_json(n.speakers)), n.speakers);
    EXPECT_EQ(read_images(images_json(n.images)), n.images);
    EXPECT_EQ(read_typed(typed_json(n.typed)), n.typed);
    EXPECT_EQ(read_voice_tags(voice_tags_json(n.voice_tags)), n.voice_tags);
    EXPECT_EQ(read_action_items(action_items_json(n.action_items)), n.action_items);
    EXPECT_EQ(read_exclusions(exclusions_json(n.exclusions)), n.exclusions);
    EXPECT_EQ(read_imported(imported_json(*n.imported)), n.imported);
    EXPECT_EQ(read_summary_names(summary_names_json(n.summary_names)), n.summary_names);
}

TEST(NoteJson, ReaderFailuresGiveTheEmptyValue) {
    struct Case {
        const char* text;
        size_t segments;
    };
    const Case cases[] = {
        {R"([{"start_ms":1,"end_ms":2,"speaker":"a","text":"b"}])", 1},
        {" \t\r\n[] \n", 0},
        {"not json", 0},
        {"null", 0},
        {R"([{"start_ms":1}] x)", 0},                       // trailing text
        {R"([{"start_ms":1,"start_ms":2}])", 0},            // repeated key
        {R"([{"start_ms":"1"}])", 0},                        // wrong type
        {R"([{"start_ms":1.0}])", 0},                        // float for an integer
        {R"([{"start_ms":-1}])", 0},                         // negative
        {R"({"start_ms":1})", 0},                            // object for a list
        {R"([{"start_ms":1,"extra":{"a":[1,2]}}])", 1},      // unknown key skipped
    };
    for (const auto& c : cases) EXPECT_EQ(read_segments(std::string(c.text)).size(), c.segments) << c.text;
    EXPECT_TRUE(read_segments(std::nullopt).empty());

    auto vt = read_voice_tags(std::string(R"([{"name":"A","start_ms":1,"end_ms":2}])"));
    ASSERT_EQ(vt.size(), 1u);
    EXPECT_TRUE(vt[0].learn);

    auto seg = read_segments(std::string(R"([{"text":"t","original":null}])"));
    ASSERT_EQ(seg.size(), 1u);
    EXPECT_FALSE(seg[0].original.has_value());

    EXPECT_EQ(read_exclusions(std::nullopt), Exclusions{});
    EXPECT_EQ(read_exclusions(std::string("null")), Exclusions{});
    EXPECT_EQ(read_exclusions(std::string(R"({"items":[{"ranges":[{"start_ms":true}]}]})")), Exclusions{});
    EXPECT_FALSE(read_imported(std::string("null")).has_value());
    EXPECT_TRUE(read_summary_names(std::string(R"({"a":1})")).empty());
    EXPECT_EQ(count_array(std::string("[1,{},\"x\"]")), 3u);
    EXPECT_EQ(count_array(std::string("[1,")), 0u);
}

TEST(NoteHelpers, SpeakerLabelAndParticipants) {
    std::vector<Speaker> sp = {{"me", 1, "  ", true, "", false}, {"s2", 2, " Ann Lee ", false, "", false},
                               {"s3", 3, "Bo", false, "", false}};
    EXPECT_EQ(speaker_label(sp, "me"), "Speaker 1");
    EXPECT_EQ(speaker_label(sp, "s2"), "Ann Lee");
    EXPECT_EQ(speaker_label(sp, "s9"), "s9");

    Note n;
    n.speakers = sp;
    n.segments = {{0, 1, "s2", "a", {}}, {1, 2, "me", "b", {}}, {2, 3, "s2", "c", {}}};
    n.left_out = {{3, 4, "s3", "d", {}}};
    EXPECT_EQ(participants(n), (std::vector<std::string>{"Speaker 1", "Ann Lee"}));
}

TEST(NoteHelpers, OwnLabel) {
    auto none = [] { return std::string(); };
    EXPECT_EQ(own_label("  Jane Doe", none), "Jane");
    EXPECT_EQ(own_label("   ", none), "Me");
    EXPECT_EQ(own_label("", [] { return std::string(" Kim  Park "); }), "Kim");
    bool asked = false;
    EXPECT_EQ(own_label("Ann", [&] { asked = true; return std::string("X"); }), "Ann");
    EXPECT_FALSE(asked);
}

TEST(NoteHelpers, CleanTag) {
    struct Case {
        const char* in;
        std::optional<std::string> out;
    };
    const Case cases[] = {
        {"  #Project  Alpha [Q3] ", "project-alpha-q3"},
        {"#Work", "work"},
        {"Q3 plans", "q3-plans"},
        {"###", std::nullopt},
        {" - ", std::nullopt},
        {" ", std::nullopt},
        {"ÄRGER Über", "ärger-über"},
        {"a\"b,c{d}", "abcd"},
        {"--x--", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_tag(c.in), c.out) << c.in;
    auto long_tag = clean_tag(std::string(50, 'x'));
    ASSERT_TRUE(long_tag);
    EXPECT_EQ(long_tag->size(), 40u);
}

TEST(NoteHelpers, NamesRewrite) {
    Note n;
    n.speakers = {{"s2", 2, "Annie", false, "", false}, {"s3", 3, "Dr. Lee", false, "", false},
                  {"s4", 4, "Dora", false, "", false}};
    NamesMap names = {{"s2", "Ann"}, {"s3", "Ann Lee"}, {"s4", "Dr."}, {"gone", "Zed"}};

    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"Ann Lee said hi to Ann.", "Dr. Lee said hi to Annie."},
        {"Annabel and Ann", "Annabel and Annie"},
        {"Ask Dr.x now", "Ask Dorax now"},  // a word character follows the name
        {"Ask Dr. now", "Ask Dr. now"},
        {"Zed left", "gone left"},  // no speaker has the key any more
        {"Über Ann", "Über Annie"},
    };
    for (const auto& c : cases) EXPECT_EQ(apply_names_to_text(c.in, names, n), c.out) << c.in;

    NamesMap same = {{"s2", "Annie"}};
    EXPECT_TRUE(changed_names(same, n).empty());
    EXPECT_EQ(apply_names_to_text("Annie (a+b)", same, n), "Annie (a+b)");

    NamesMap special = {{"s2", "A+B (x)"}};
    EXPECT_EQ(apply_names_to_text("hi A+B (x) there", special, n), "hi A+B (x) there");  // no word boundary after ")"
    NamesMap special2 = {{"s2", "a.b"}};
    EXPECT_EQ(apply_names_to_text("axb a.b", special2, n), "axb Annie");
}
