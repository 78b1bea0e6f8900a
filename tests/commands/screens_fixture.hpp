#pragma once
// A dispatcher with the settings screens' commands over a real application state in a private
// data folder: the events kept, the windows recorded, and the dictation and notes engines put in
// on request over a history.db and a notes.db made with raw SQL.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "audio/capture.hpp"
#include "commands_screens/screens.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "dictation/engine.hpp"
#include "history/history.hpp"
#include "net/runtime.hpp"
#include "notes/db.hpp"
#include "notes/engine.hpp"
#include "notes/store.hpp"
#include "shell/events.hpp"
#include "shell/window.hpp"
#include "state/app_state.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::commands::testing {

using namespace std::chrono_literals;

struct ScreensFixture {
    testkit::TempDir tmp;
    std::shared_ptr<state::AppState> owned;
    state::AppState* app = nullptr;
    shell::Events events;
    shell::HeadlessWindows windows;
    Env env;
    std::unique_ptr<Dispatcher> d;
    int applied = 0;
    FakeClock clock;
    // The dictation engine's parts.
    ChannelPtr<audio::capture::CaptureCmd> audio_tx = make_channel<audio::capture::CaptureCmd>();
    std::shared_ptr<audio::capture::InputLevel> level = std::make_shared<audio::capture::InputLevel>(0.0f);
    std::shared_ptr<history::Shared> history = std::make_shared<history::Shared>(history::kLockName);
    std::shared_ptr<notes::NotesCore> notes_core;

    explicit ScreensFixture(ScreenOps ops = {}, state::AppState* given = nullptr) {
        if (given) {
            app = given;
        } else {
            owned = state::AppState::create(tmp.path());
            app = owned.get();
        }
        events.keep_history(true);
        env.state_registered = true;
        env.state = app;
        env.events = &events;
        env.windows = &windows;
        env.data_dir = app->data_dir().string();
        env.apply_settings = [this](const settings::Settings&, const settings::Settings&) { ++applied; };
        d = std::make_unique<Dispatcher>(env);
        if (!ops.clock) ops.clock = &clock;
        register_screen_commands(*d, std::move(ops));
    }

    Answer call(std::string_view name, json::Json body = json::Json::object()) {
        auto p = std::make_shared<std::promise<Answer>>();
        auto f = p->get_future();
        EXPECT_TRUE(d->invoke(name, std::move(body), "main", [p](Answer a) { p->set_value(std::move(a)); }));
        if (f.wait_for(30s) != std::future_status::ready) return Answer::error("no answer");
        return f.get();
    }
    // The answer's JSON text; an error answer fails the test.
    std::string text(std::string_view name, json::Json body = json::Json::object()) {
        Answer a = call(name, std::move(body));
        EXPECT_EQ(a.kind, Answer::Kind::Value) << name << ": " << a.error_text();
        return a.json_text;
    }
    std::string error(std::string_view name, json::Json body = json::Json::object()) {
        Answer a = call(name, std::move(body));
        EXPECT_EQ(a.kind, Answer::Kind::Error) << name << " answered " << a.json_text;
        return a.error_text();
    }
    std::vector<std::string> events_named(const std::string& name) {
        std::vector<std::string> out;
        for (const auto& e : events.history())
            if (e.name == name) out.push_back(e.payload);
        return out;
    }

    // history.db in the data folder behind the history lock, and the dictation engine.
    sql::Db& history_db() {
        auto g = history->lock_or_die();
        if (!*g) *g = history::open_db(tmp / "history.db").value();
        return **g;
    }
    void start_dictation() {
        (void)history_db();
        app->set_dictation_engine(std::make_shared<dictation::DictationEngine>(
            net::shared_runtime(), audio_tx, level, std::nullopt, app->settings_handle(), history, nullptr,
            net::Client(), nullptr, clock));
    }
    void add_dictation(const std::string& created_at, const std::string& provider, int64_t ms,
                       const std::string& status = "ok") {
        ASSERT_TRUE(history_db()
                        .run("INSERT INTO dictations (created_at, text, raw_text, duration_ms, provider, model, "
                             "inserted_via, status) VALUES (?, 'words', 'words', ?, ?, 'm', 'paste', ?)",
                             {created_at, ms, provider, status}))
            << "insert";
    }

    // notes.db in the data folder and the notes engine over it.
    void start_notes() {
        notes_core = std::make_shared<notes::NotesCore>(notes::open_notes_db(tmp / "notes.db").value());
        app->set_notes_engine(std::make_shared<notes::NotesEngine>(notes_core, notes::NotesServices{}));
    }
    struct NoteRow {
        int64_t id;
        std::string created_at;
        std::string title;
        int64_t ms;
        std::string channels;
        std::string stt;
        std::string llm;
        std::string segments = "[]";
        std::optional<std::string> summary;
        std::string status = "ready";
    };
    void add_note(const NoteRow& n) {
        auto g = notes_core->db_lock.lock_or_die();
        sql::Value summary = n.summary ? sql::Value(*n.summary) : sql::Value(sql::Null{});
        ASSERT_TRUE((*g)->run("INSERT INTO notes (id, created_at, title, folder, status, source, template, duration_ms, "
                              "channels, stt, llm, segments, summary) VALUES (?, ?, ?, 'f', ?, 'recording', 't', ?, ?, "
                              "?, ?, ?, ?)",
                              {n.id, n.created_at, n.title, n.status, n.ms, n.channels, n.stt, n.llm, n.segments,
                               summary}))
            << "insert note " << n.id;
    }
};

}  // namespace mondrel::commands::testing
