// The model chain and the summary step against fake chat servers on 127.0.0.1, over a real
// notes.db and note folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "../llm/llm_testing.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "edit_fixture.hpp"
#include "llm/error.hpp"
#include "net/fake_server.hpp"
#include "net/runtime.hpp"
#include "notes/model_chain.hpp"
#include "notes/summary.hpp"
#include "settings/settings.hpp"
#include "stt/health.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::notes;
using namespace std::chrono_literals;
using json::Json;
using testnet::FakeServer;
using testnet::Reply;

namespace {

std::string chat_reply(const std::string& content) {
    return json::write(Json{{"choices", Json::array({Json{{"message", {{"role", "assistant"}, {"content", content}}}}})}});
}

std::string base(const FakeServer& s) { return "http://127.0.0.1:" + std::to_string(s.port()) + "/v1"; }

settings::CustomProvider custom(const std::string& id, const std::string& url, const std::string& model = "m1") {
    return settings::CustomProvider{id, id, url, model, ""};
}

// Environment variable for one test.
struct Env {
    std::string name;
    Env(std::string n, const std::string& v) : name(std::move(n)) { ::setenv(name.c_str(), v.c_str(), 1); }
    ~Env() { ::unsetenv(name.c_str()); }
};

// Everything a chain needs: fake keys, a health list and a model-list cache of its own.
struct ChainWorld {
    llmtest::FakeKeys keys;
    FakeClock clock;
    Installed<llm::HealthList> health{&clock};
    llmtest::DataDir models;
    net::Client http;
    log::Capture logs;

    Result<ModelReply, ChainError> summary(const llm::CustomList& list, const std::vector<llm::Candidate>& c,
                                           const std::string& system = "sys", const std::string& user = "user") {
        return ask_llm_for_summary(net::shared_runtime(), http, list, c, system, user);
    }
    bool logged(const std::string& s) { return logs.contains(s); }
};

Json body_of(const testnet::Recorded& r) { return Json::parse(r.body); }

}  // namespace

TEST(ModelChain, FirstFailureFallbackAndHealthList) {
    ChainWorld w;
    FakeServer a, b, c;
    a.set_default(Reply{429, {}, "{}"});
    b.set_default(Reply{200, {}, chat_reply("the answer")});
    llm::CustomList list = {custom("A", base(a)), custom("B", base(b), "m2"), custom("C", base(c))};
    auto r = w.summary(list, {{"A", "m1"}, {"B", "m2"}, {"C", "m1"}});
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(r->text, "the answer");
    EXPECT_EQ(r->provider, "B");
    EXPECT_EQ(r->model_display, "B \u00b7 m2");
    const std::string a_text = llm::error_text(llm::LlmError::rate_limited(), "A", "A");
    EXPECT_EQ(r->first_failure, a_text);
    ASSERT_EQ(a.requests().size(), 1u);
    ASSERT_EQ(b.requests().size(), 1u);
    EXPECT_EQ(c.requests().size(), 0u);
    Json sent = body_of(b.requests()[0]);
    EXPECT_EQ(sent["model"], "m2");
    EXPECT_EQ(sent["max_tokens"], 4000);
    EXPECT_EQ(sent["messages"][0]["content"], "sys");
    EXPECT_EQ(sent["messages"][1]["content"], "user");
    auto health = llm::recent_provider_health();
    ASSERT_EQ(health.size(), 1u);
    EXPECT_EQ(health[0].provider, "A");
    EXPECT_EQ(health[0].what, a_text);
    EXPECT_EQ(health[0].answered_by, "B \u00b7 m2");
    EXPECT_TRUE(w.logged("B answered after A failed"));
    EXPECT_TRUE(w.logged("A m1: RateLimited"));
}

TEST(ModelChain, OfflineStopsTheWalk) {
    ChainWorld w;
    FakeServer a, b;
    a.set_default(Reply{429, {}, "{}"});
    b.set_default(Reply{200, {}, chat_reply("x")});
    const std::string closed = "http://127.0.0.1:1/v1";
    // A offline: B is never asked.
    auto r = w.summary({custom("A", closed), custom("B", base(b))}, {{"A", "m1"}, {"B", "m1"}});
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().stopped);
    EXPECT_EQ(r.error().text, llm::error_text(llm::LlmError::network(""), "A", "A"));
    EXPECT_EQ(b.requests().size(), 0u);
    // A rate-limited, then B offline, C never asked: A's text.
    auto r2 = w.summary({custom("A", base(a)), custom("B", closed), custom("C", base(b))},
                        {{"A", "m1"}, {"B", "m1"}, {"C", "m1"}});
    ASSERT_FALSE(r2.ok());
    EXPECT_EQ(r2.error().text, llm::error_text(llm::LlmError::rate_limited(), "A", "A"));
    EXPECT_EQ(b.requests().size(), 0u);
    EXPECT_EQ(w.summary({}, {}).error().text, "No language model answered");
}

TEST(ModelChain, TooLargeForAKnownContextIsSkippedUnlessLast) {
    ChainWorld w;
    testkit::write_text(w.models.file(),
                        R"({"lists":{"openai":{"at":1,"models":[{"provider":"openai","id":"small-8k","name":"s","context":8000,"good_for_deep":false}]}},"caps":{},"deep":[]})");
    llm::models::load(w.models.dir.path());
    FakeServer openai, b;
    openai.set_default(Reply{200, {}, chat_reply("from openai")});
    b.set_default(Reply{200, {}, chat_reply("from b")});
    llmtest::Hosts here("http://127.0.0.1:" + std::to_string(openai.port()));
    w.keys.put("openai", "sk-test");
    const std::string user(20'000, 'x');  // 5,000 + 4,040 + the system text's share
    const uint32_t estimate = chain_estimate("sys", user, 4000);
    EXPECT_EQ(estimate, (3 + 20'000) / 4 + 4040);
    auto r = w.summary({custom("B", base(b))}, {{"openai", "small-8k"}, {"B", "m1"}}, "sys", user);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->provider, "B");
    EXPECT_EQ(openai.requests().size(), 0u);
    const std::string why = llm::error_text(llm::LlmError::too_large(false), "openai", "OpenAI");
    EXPECT_EQ(r->first_failure, why);
    EXPECT_TRUE(w.logged("openai small-8k: skipped unsent, ~" + std::to_string(estimate) + " tokens (" + why + ")"));
    EXPECT_TRUE(llm::recent_provider_health().empty());
    // Last in the list, it is sent whatever its size.
    auto last = w.summary({}, {{"openai", "small-8k"}}, "sys", user);
    ASSERT_TRUE(last.ok());
    EXPECT_EQ(last->text, "from openai");
    EXPECT_EQ(openai.requests().size(), 1u);
}

TEST(ModelChain, TheTooLargeHookSendsNothingAndQuestionsGetTrimmedAnswers) {
    ChainWorld w;
    FakeServer hub, b;
    llmtest::Hosts hosts("http://127.0.0.1:" + std::to_string(hub.port()));
    w.keys.put("groq", "k");
    w.keys.put("openai", "k");
    b.set_default(Reply{200, {}, chat_reply(" Yes \n")});
    Env env("MONDREL_LLM_413", " groq , openai ");
    settings::Settings s = settings::Settings::defaults();
    s.llm.custom = {custom("B", base(b))};
    auto r = ask_model_chain(net::shared_runtime(), w.http, s, {{"groq", "openai/gpt-oss-20b"}, {"openai", "gpt-4.1-mini"}, {"B", "m1"}},
                             "sys", "q", 90s, 1200);
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(r->answer.text, "Yes");
    EXPECT_EQ(r->answer.by, "B \u00b7 m1");
    EXPECT_EQ(r->answer.after, llm::error_text(llm::LlmError::too_large(true), "groq", "Groq"));
    EXPECT_EQ(r->candidate, (llm::Candidate{"B", "m1"}));
    EXPECT_EQ(hub.requests().size(), 0u);
    EXPECT_EQ(body_of(b.requests().at(0))["max_tokens"], 1200);
    EXPECT_TRUE(llm::recent_provider_health().empty());
    for (const auto& line : w.logs.lines()) {
        EXPECT_EQ(line.message.find("groq"), std::string::npos) << line.message;
        EXPECT_EQ(line.message.find("openai"), std::string::npos) << line.message;
    }
}

TEST(ModelChain, TheProgramsStopIsNotOffline) {
    ChainWorld w;
    FakeServer a, b;
    a.set_default(Reply{200, {}, "{}", 0ms, /*hold=*/true});
    b.set_default(Reply{200, {}, chat_reply("x")});
    net::Runtime rt("test-net", 1);
    std::optional<Result<ModelReply, ChainError>> out;
    std::thread walker([&] {
        out.emplace(ask_llm_for_summary(rt, w.http, {custom("A", base(a)), custom("B", base(b))},
                                        {{"A", "m1"}, {"B", "m1"}}, "sys", "user"));
    });
    ASSERT_TRUE(a.wait_requests(1, 10s));
    EXPECT_TRUE(rt.stop(2000ms));
    walker.join();
    ASSERT_TRUE(out && !out->ok());
    EXPECT_TRUE(out->error().stopped);
    EXPECT_EQ(out->error().text, "");
    EXPECT_EQ(b.requests().size(), 0u);
    EXPECT_TRUE(llm::recent_provider_health().empty());
}

// ---------------------------------------------------------------- the summary step

namespace {

struct Flow : notes::testing::Engine {
    ChainWorld w;
    FakeServer srv;
    bool with_model = true;
    bool auto_tag = true;

    Flow() {
        engine->services.settings = [this] {
            auto st = settings::Settings::defaults();
            st.profile.name = "Dana Scully";
            st.notes.folder = (dir.path() / "Notes").string();
            st.notes.auto_tag = auto_tag;
            if (with_model) {
                st.llm.custom = {custom("llm-custom-x", base(srv), "model-x")};
                st.notes.llm = "llm-custom-x";
            }
            return st;
        };
    }
    NoteJob finish(int64_t id) { return NoteJob{NoteJob::Kind::Finish, id, "", 0}; }
    NoteJob redo(int64_t id, uint64_t gen) { return NoteJob{NoteJob::Kind::RedoSummary, id, "meeting-notes", gen}; }
    std::string summary_md(int64_t id) { return testkit::read_text(std::filesystem::path(stored(id).folder) / "summary.md"); }
};

const std::string kAnswer = R"({"title":"Deck review","summary_md":"## Overview\nGood.\n## Action items\n- Bob sends it","action_items":[{"task":" Send deck ","owner":"me","due":" Fri ","mine":true},{"task":"Book room","owner":"Bob","due":"","mine":false}],"tags":[],"suggested_tag":null})";

}  // namespace

TEST(SummaryFlow, AFinishedRecordingGetsItsSummaryInTheDatabaseAndTheFolder) {
    Flow f;
    f.srv.set_default(Reply{200, {}, chat_reply(kAnswer)});
    Note n = notes::testing::Engine::sample();
    n.status = "processing";
    n.title_source = "default";
    int64_t id = f.insert(n);
    size_t before = f.events();
    auto r = summarize_note(f.e(), f.finish(id));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, SummaryEnd::Stored);
    Note s = f.stored(id);
    const std::string want =
        "## Your action items\n- [ ] Send deck (due Fri)\n\n## Overview\nGood.\n## Action items\n"
        "- [ ] Send deck \u00b7 Dana \u00b7 Fri\n- [ ] Book room \u00b7 Bob";
    EXPECT_EQ(s.summary, want);
    EXPECT_EQ(s.title, "Deck review");
    EXPECT_EQ(s.llm, "llm-custom-x \u00b7 model-x");
    EXPECT_EQ(s.stage, "summarizing");
    EXPECT_EQ(s.status, "processing");
    EXPECT_NE(f.summary_md(id).find(want.substr(0, 60)), std::string::npos) << f.summary_md(id);
    EXPECT_NE(f.summary_md(id).find("Send deck \u00b7 Dana \u00b7 Fri"), std::string::npos);
    EXPECT_EQ(f.events() - before, 2u);  // "summarizing", then the summary
    EXPECT_EQ(f.outbox, std::vector<int64_t>{id});
    auto req = f.srv.requests();
    ASSERT_EQ(req.size(), 1u);
    Json body = body_of(req[0]);
    EXPECT_EQ(body["model"], "model-x");
    EXPECT_NE(body["messages"][1]["content"].get<std::string>().find("[00:01] Speaker 2: Hi there."), std::string::npos);
    EXPECT_TRUE(f.w.logged("note " + std::to_string(id) + ": summary in "));

    ASSERT_TRUE(mark_ready(f.e(), id).ok());
    EXPECT_EQ(f.stored(id).status, "ready");
    EXPECT_FALSE(f.stored(id).stage);
    EXPECT_EQ(mark_ready(f.e(), id + 100).error().message, "Note not found");
}

TEST(SummaryFlow, RedosOvertakenBeforeOrDuringTheAnswerChangeNothing) {
    Flow f;
    Note n = notes::testing::Engine::sample();
    n.summary = "old summary";
    int64_t id = f.insert(n);
    bump_summary_generation(f.e(), id);
    bump_summary_generation(f.e(), id);
    auto stale = summarize_note(f.e(), f.redo(id, 1));
    ASSERT_TRUE(stale.ok());
    EXPECT_EQ(*stale, SummaryEnd::Skipped);
    EXPECT_TRUE(f.w.logged("note " + std::to_string(id) + ": summary redo dropped (undone or replaced)"));
    EXPECT_EQ(f.srv.requests().size(), 0u);

    // The counter moves on while the model answers.
    f.srv.set_default(Reply{200, {}, chat_reply(kAnswer), 1500ms});
    std::thread bumper([&] {
        if (f.srv.wait_requests(1, 10s)) bump_summary_generation(f.e(), id);
    });
    auto late = summarize_note(f.e(), f.redo(id, 2));
    bumper.join();
    ASSERT_TRUE(late.ok());
    EXPECT_EQ(*late, SummaryEnd::Skipped);
    EXPECT_TRUE(f.w.logged("note " + std::to_string(id) + ": summary redo dropped after the reply (undone or replaced)"));
    EXPECT_EQ(f.stored(id).summary, "old summary");
}

TEST(SummaryFlow, WithoutAModelTheNoteSaysWhichKeyToAdd) {
    Flow f;
    f.with_model = false;
    int64_t id = f.insert(notes::testing::Engine::sample());
    auto r = summarize_note(f.e(), f.finish(id));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, SummaryEnd::Skipped);
    ASSERT_TRUE(mark_ready(f.e(), id).ok());
    Note s = f.stored(id);
    EXPECT_EQ(s.status, "ready");
    EXPECT_EQ(s.error, "Add your OpenRouter key in Settings \u203a Language models to get summaries");
    EXPECT_FALSE(s.summary);
    EXPECT_EQ(f.srv.requests().size(), 0u);
    EXPECT_EQ(summarize_note(f.e(), f.finish(id + 50)).error().message, "Note not found");
}

TEST(SummaryFlow, EveryModelFailingGivesTheFirstFailure) {
    Flow f;
    f.srv.set_default(Reply{503, {}, "{}"});
    int64_t id = f.insert(notes::testing::Engine::sample());
    auto r = summarize_note(f.e(), f.finish(id));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, llm::error_text(llm::LlmError::server(503), "llm-custom-x", "llm-custom-x"));
    EXPECT_FALSE(f.stored(id).summary);
}

TEST(SummaryFlow, QueueingANewSummary) {
    Flow f;
    Note n = notes::testing::Engine::sample();
    n.error = "old failure";
    int64_t id = f.insert(n);
    ASSERT_TRUE(queue_summary_redo(f.e(), id, std::string("meeting-notes"), std::string("openai"), "gpt-4.1-mini").ok());
    Note s = f.stored(id);
    EXPECT_EQ(s.status, "processing");
    EXPECT_EQ(s.stage, "summarizing");
    EXPECT_FALSE(s.error);
    ASSERT_EQ(f.jobs.size(), 1u);
    EXPECT_EQ(f.jobs[0].kind, NoteJob::Kind::RedoSummary);
    EXPECT_TRUE(f.jobs[0].asked);
    EXPECT_EQ(f.jobs[0].llm, "openai");
    EXPECT_EQ(f.jobs[0].model, "gpt-4.1-mini");

    EXPECT_EQ(queue_summary_redo(f.e(), id + 100, std::nullopt, std::nullopt, "").error().message, "Note not found");
    Note rec = notes::testing::Engine::sample();
    rec.title = "Live";
    rec.status = "recording";
    int64_t live = f.insert(rec);
    const std::string row = f.row(live);
    EXPECT_EQ(queue_summary_redo(f.e(), live, std::nullopt, std::nullopt, "").error().message,
              "Wait until the note is ready.");
    EXPECT_EQ(f.row(live), row);
    EXPECT_EQ(f.jobs.size(), 1u);
}

TEST(SummaryFlow, AFailedSaveIsTheStepsFailure) {
    Flow f;
    f.srv.set_default(Reply{200, {}, chat_reply(kAnswer)});
    int64_t id = f.insert(notes::testing::Engine::sample());
    {
        auto g = f.core->db_lock.lock();
        ASSERT_TRUE((***g).exec("CREATE TRIGGER no_update BEFORE UPDATE ON notes BEGIN SELECT RAISE(ABORT, 'disk says no'); END").ok());
    }
    auto r = summarize_note(f.e(), f.finish(id));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find("disk says no"), std::string::npos) << r.error().message;
    auto ready = mark_ready(f.e(), id);
    ASSERT_FALSE(ready.ok());
    EXPECT_NE(ready.error().message.find("disk says no"), std::string::npos);
    EXPECT_EQ(f.srv.requests().size(), 0u);  // the "summarizing" mark already failed
}

TEST(SummaryFlow, ANoteDeletedWhileTheModelAnswersIsLeftAlone) {
    Flow f;
    f.srv.set_default(Reply{200, {}, chat_reply(kAnswer), 1000ms});
    int64_t id = f.insert(notes::testing::Engine::sample());
    std::thread deleter([&] {
        if (!f.srv.wait_requests(1, 10s)) return;
        auto g = f.core->db_lock.lock();
        (void)delete_note_row(***g, id);
    });
    auto r = summarize_note(f.e(), f.finish(id));
    deleter.join();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, SummaryEnd::Skipped);
    auto g = f.core->db_lock.lock();
    EXPECT_FALSE(load_note(***g, id).value());
    EXPECT_TRUE(f.outbox.empty());
}
