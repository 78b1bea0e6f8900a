// Reading the model's answer, the action-items rewrite and storing an answer in a note.
#include <gtest/gtest.h>

#include "notes/summary.hpp"
#include "notes/summary_reply.hpp"

using namespace mondrel;
using namespace mondrel::notes;
using summary::parse_reply;
using summary::Reply;

TEST(SummaryReply, ParseTable) {
    struct Case {
        const char* name;
        std::string answer;
        Reply want;
    };
    const std::string obj = R"({"title":"Q3 plan","summary_md":"## Overview\nok","tags":["a"],"suggested_tag":null})";
    std::vector<Case> cases = {
        {"prose around one object", "Sure! Here it is:\n" + obj + "\nHope that helps.",
         Reply{"Q3 plan", "## Overview\nok", {}, {"a"}, std::nullopt}},
        {"markdown fence without braces", "```markdown\n## Overview\nDone.\n```", Reply{"", "## Overview\nDone.", {}, {}, {}}},
        {"repeated fences", "``````markdown```\nx\n``````", Reply{"", "markdown```\nx", {}, {}, {}}},
        {"braces around non-JSON", "{not json}", Reply{"", "{not json}", {}, {}, {}}},
        {"duplicate key", R"({"title":"a","title":"b"})", Reply{"", R"({"title":"a","title":"b"})", {}, {}, {}}},
        {"null summary", R"({"summary_md":null})", Reply{"", R"({"summary_md":null})", {}, {}, {}}},
        {"number title", R"({"title":5})", Reply{"", R"({"title":5})", {}, {}, {}}},
        {"close before open", "} text {", Reply{"", "} text {", {}, {}, {}}},
        {"title marks", R"({"title":" **\"Q3\"** "})", Reply{"Q3", "", {}, {}, {}}},
        {"title of quotes only", R"({"title":"\"\"\""})", Reply{"", "", {}, {}, {}}},
        {"blank tasks dropped", R"({"action_items":[{"task":"  ","owner":"Bob","due":"Fri"},{"task":" Send ","mine":true},{"owner":"Al"}]})",
         Reply{"", "", {ActionItem{" Send ", "", "", true}}, {}, {}}},
        {"unknown keys ignored", R"({"extra":1,"suggested_tag":"q3-planning"})", Reply{"", "", {}, {}, "q3-planning"}},
        {"empty answer", "   ", Reply{}},
        {"empty summary with items", R"({"summary_md":"","action_items":[{"task":"x"}]})", Reply{"", "", {ActionItem{"x", "", "", false}}, {}, {}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_reply(c.answer), c.want) << c.name;
}

TEST(SummaryReply, InvalidUtf8AndLargeAnswers) {
    EXPECT_EQ(parse_reply("ok \xff there").summary_md, "ok \xEF\xBF\xBD there");
    std::string big(2 * 1024 * 1024, 'x');
    EXPECT_EQ(parse_reply(big).summary_md.size(), big.size());
    std::string json = R"({"summary_md":")" + big + R"("})";
    EXPECT_EQ(parse_reply(json).summary_md.size(), big.size());
}

TEST(SummaryReply, ActionItemsRewriteTable) {
    const std::vector<ActionItem> three = {ActionItem{"Bob: send deck", "Bob", "Fri", false},
                                           ActionItem{"Book room", "me", "", false},
                                           ActionItem{"Review", "Carla", " next week ", true}};
    struct Case {
        const char* name;
        std::string md;
        std::vector<ActionItem> items;
        std::string label;
        std::string want;
    };
    std::vector<Case> cases = {
        {"model lines replaced, empty line before the next heading",
         "## Overview\nFine.\n## Action items\n- old one\n- old two\n## Open questions\n- none", three, "Alex",
         "## Overview\nFine.\n## Action items\n- [ ] send deck \u00b7 Bob \u00b7 Fri\n- [ ] Book room \u00b7 Alex\n"
         "- [ ] Review \u00b7 Alex \u00b7 next week\n\n## Open questions\n- none"},
        {"owner me with the label Me stays", "## Action items", {ActionItem{"Book room", "me", "", false}}, "Me",
         "## Action items\n- [ ] Book room \u00b7 me"},
        {"all parts empty", "## Next action items\n## End", {ActionItem{"", "", "", false}}, "Alex",
         "## Next action items\n- [ ] \n\n## End"},
        {"no items: old endings cut in the section only",
         "## Action items\n- Send \u00b7 Bob \u00b7 false\n## Notes\n- Keep \u00b7 true", {}, "Alex",
         "## Action items\n- Send \u00b7 Bob\n## Notes\n- Keep \u00b7 true"},
        {"deeper headings are model lines", "## Action items\n### Later\n- x\n## Next", {ActionItem{"T", "", "", false}},
         "Alex", "## Action items\n- [ ] T\n\n## Next"},
        {"your action items is no section", "## Your action items\n- keep", {ActionItem{"T", "", "", false}}, "Alex",
         "## Your action items\n- keep"},
        {"CR LF and runs of breaks", "## Overview\r\n\r\n\r\n\r\nText\r\n", {}, "Alex", "## Overview\n\nText"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_action_items(c.md, c.items, c.label), c.want) << c.name;
    for (auto [line, want] : std::vector<std::pair<const char*, bool>>{{"## Action items", true},
                                                                      {"## ##  ACTION ITEMS", true},
                                                                      {"## Your action items", false},
                                                                      {"### Action items", false},
                                                                      {"Action items", false}})
        EXPECT_EQ(is_action_items_heading(line), want) << line;
}

namespace {

SummaryToStore answer_with(std::vector<ActionItem> items, std::string md = "## Action items\n- x") {
    SummaryToStore s;
    s.templ = default_template();
    s.templ.tags = {"Weekly Sync", "#"};
    s.reply.summary_md = std::move(md);
    s.reply.action_items = std::move(items);
    s.label = "OpenAI \u00b7 gpt-4.1-mini (fallback: Groq is busy)";
    s.own_label = "Dana";
    return s;
}

}  // namespace

TEST(SummaryStore, SummaryLayoutTitlesTagsAndMarks) {
    Note n;
    n.title = "Weekly";
    n.title_source = "default";
    n.speakers = {Speaker{"s2", 2, " Bob ", false, "", false}, Speaker{"me", 1, "", true, "", false}};
    n.summary_edited = n.summary_stale = true;
    n.error = "old";
    n.exclusions.notice = "excluded";
    n.exclusions.pending = "excluded";
    n.suggested_tag = "old-tag";
    SummaryToStore s = answer_with({ActionItem{" Send deck ", "me", " Fri ", true}, ActionItem{"Call", "Bob", "", false}});
    s.reply.title = "Budget review";
    s.reply.tags = {"#Budget", "Hiring Plan", "budget"};
    s.reply.suggested_tag = "Q3 Plans";
    s.existing_tags = {"budget", "hiring"};
    store_summary(n, s);
    EXPECT_EQ(*n.summary,
              "## Your action items\n- [ ] Send deck (due Fri)\n\n## Action items\n- [ ] Send deck \u00b7 Dana \u00b7 Fri\n"
              "- [ ] Call \u00b7 Bob");
    EXPECT_EQ(n.title, "Budget review");
    EXPECT_EQ(n.title_source, "ai");
    EXPECT_EQ(n.topic, "Budget review");
    EXPECT_EQ(n.tags, (std::vector<std::string>{"weekly-sync", "budget"}));
    EXPECT_EQ(n.suggested_tag, "q3-plans");
    EXPECT_EQ(n.summary_names, (NamesMap{{"me", "Speaker 1"}, {"s2", "Bob"}}));
    EXPECT_EQ(n.llm, "OpenAI \u00b7 gpt-4.1-mini (fallback: Groq is busy)");
    EXPECT_EQ(n.template_id, "meeting-notes");
    EXPECT_FALSE(n.error || n.summary_edited || n.summary_stale || n.exclusions.notice || n.exclusions.pending);

    // The user's and the meeting app's titles stay; none of the items is the user's.
    for (const char* source : {"user", "app"}) {
        Note m;
        m.title = "Mine";
        m.title_source = source;
        SummaryToStore t = answer_with({ActionItem{"Call", "Bob", "", false}}, "Text");
        t.reply.title = "Other";
        t.auto_tag = false;
        t.reply.tags = {"budget"};
        t.existing_tags = {"budget"};
        m.suggested_tag = "kept";
        store_summary(m, t);
        EXPECT_EQ(m.title, "Mine") << source;
        EXPECT_EQ(m.topic, "Other") << source;
        EXPECT_EQ(*m.summary, "## Your action items\nNone.\n\nText") << source;
        EXPECT_EQ(m.tags, (std::vector<std::string>{"weekly-sync"})) << source;
        EXPECT_EQ(m.suggested_tag, "kept") << source;
    }

    // An empty summary keeps the items and removes the old summary; a suggestion that is an
    // existing tag is no suggestion.
    Note e;
    e.summary = "old";
    e.suggested_tag = "old";
    SummaryToStore t = answer_with({ActionItem{"Call", "Bob", "", false}}, "");
    t.reply.suggested_tag = "Budget";
    t.existing_tags = {"budget"};
    store_summary(e, t);
    EXPECT_FALSE(e.summary);
    EXPECT_EQ(e.action_items.size(), 1u);
    EXPECT_FALSE(e.suggested_tag);
}

TEST(SummaryStore, AtMostThreeReplyTagsAndTheFirstTemplateOfAnId) {
    Note n;
    SummaryToStore s = answer_with({});
    s.templ.tags = {};
    s.reply.tags = {"a", "b", "a", "c", "d"};
    s.existing_tags = {"a", "b", "c", "d"};
    store_summary(n, s);
    EXPECT_EQ(n.tags, (std::vector<std::string>{"a", "b", "c"}));

    settings::Settings st = settings::Settings::defaults();
    Template first = default_template();
    first.id = "dup";
    first.name = "First";
    Template second = first;
    second.name = "Second";
    st.notes.templates = {first, second};
    EXPECT_EQ(summary_template(st, "dup").name, "First");
    st.notes.template_id = "dup";
    EXPECT_EQ(summary_template(st, "gone").name, "First");
    st.notes.template_id = "gone";
    EXPECT_EQ(summary_template(st, "gone").id, "meeting-notes");
}
