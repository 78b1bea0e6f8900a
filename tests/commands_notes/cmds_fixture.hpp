#pragma once
// The notes commands on an in-process dispatcher over a real notes.db (notes/edit_fixture.hpp),
// with the application state registered and the notes core guard switchable.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "commands_notes/notes_cmds.hpp"
#include "notes/edit_fixture.hpp"
#include "state/app_state.hpp"

namespace mondrel::commands_notes::testing {

struct Cmds {
    notes::testing::Engine f;
    std::shared_ptr<state::AppState> app =
        std::make_shared<state::AppState>(f.dir.path() / "data", settings::Settings::defaults());
    commands::Env env;
    commands::Dispatcher d{env};
    bool ready = true;

    explicit Cmds(bool with_engine = true) {
        env.state_registered = true;
        env.state = app.get();
        env.notes_ready = [this] { return ready; };
        if (with_engine) app->set_notes_engine(f.engine);
        register_notes_commands(d);
    }

    commands::Answer call(std::string_view name, json::Json args) {
        using namespace std::chrono_literals;
        auto p = std::make_shared<std::promise<commands::Answer>>();
        auto fut = p->get_future();
        EXPECT_TRUE(d.invoke(name, std::move(args), "main", [p](commands::Answer a) { p->set_value(std::move(a)); }));
        if (fut.wait_for(10s) != std::future_status::ready) return commands::Answer::error("no answer");
        return fut.get();
    }
    std::string err(std::string_view name, json::Json args) {
        commands::Answer a = call(name, std::move(args));
        EXPECT_EQ(a.kind, commands::Answer::Kind::Error) << name << " " << a.json_text;
        return a.error_text();
    }
    json::Json value(std::string_view name, json::Json args) {
        commands::Answer a = call(name, std::move(args));
        EXPECT_EQ(a.kind, commands::Answer::Kind::Value) << name << " " << a.error_text();
        auto v = json::parse(a.json_text);
        return v ? *v : json::Json();
    }
};

}  // namespace mondrel::commands_notes::testing
