// The settings commands over a real application state in a private data folder.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "commands/dispatcher.hpp"
#include "commands/settings_cmds.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "state/counts.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::commands;
using namespace std::chrono_literals;

namespace {

struct Fixture {
    testkit::TempDir tmp;
    std::shared_ptr<state::AppState> app;
    Env env;
    std::unique_ptr<Dispatcher> d;
    Fixture() {
        app = state::AppState::create(tmp.path());
        env.state_registered = true;
        env.state = app.get();
        env.data_dir = tmp.path().string();
        d = std::make_unique<Dispatcher>(env);
        register_settings_commands(*d);
    }
    Answer call(std::string_view name, Json body = Json::object()) {
        auto p = std::make_shared<std::promise<Answer>>();
        auto f = p->get_future();
        EXPECT_TRUE(d->invoke(name, std::move(body), "main", [p](Answer a) { p->set_value(std::move(a)); }));
        if (f.wait_for(10s) != std::future_status::ready) return Answer::error("no answer");
        return f.get();
    }
    Json value(std::string_view name, Json body = Json::object()) {
        Answer a = call(name, std::move(body));
        EXPECT_EQ(a.kind, Answer::Kind::Value) << a.error_text();
        return json::parse(a.json_text).value();
    }
    Json file() { return json::parse(testkit::read_text(tmp / "settings.json")).value(); }
};

TEST(SettingsCommands, SaveKeepsTheBackEndPrivacyKeys) {
    Fixture f;
    const settings::Settings before = f.app->settings();
    Json page = f.value("get_settings");
    page["privacy"] = Json{{"usage_counts", false},
                           {"install_id", "11111111-1111-4111-8111-111111111111"},
                           {"first_ping_pending", false},
                           {"milestones_sent", Json::array({"first_note"})},
                           {"milestones_pending", Json::array({"setup_done"})},
                           {"milestones_seeded", false}};
    page.erase("voices");
    page["search"]["templates"] = Json::array();

    Json answer = f.value("save_settings", Json{{"settings", page}});
    const Json want_privacy = {{"usage_counts", false},
                               {"install_id", before.privacy.install_id},
                               {"first_ping_pending", before.privacy.first_ping_pending},
                               {"milestones_sent", before.privacy.milestones_sent},
                               {"milestones_pending", before.privacy.milestones_pending},
                               {"milestones_seeded", true}};
    EXPECT_EQ(answer["privacy"], want_privacy);
    EXPECT_EQ(f.file()["privacy"], want_privacy);
    EXPECT_EQ(answer["voices"], (Json{{"enabled", false}, {"consent_at", nullptr}}));
    EXPECT_EQ(answer["search"]["templates"], Json::array());  // repaired only at the next start
    EXPECT_FALSE(f.app->settings().privacy.usage_counts);
}

TEST(SettingsCommands, AMalformedSectionChangesNothing) {
    Fixture f;
    const std::string before = testkit::read_text(f.tmp / "settings.json");
    Json page = f.value("get_settings");
    page["dictionary"]["replacements"] = Json::array({Json{{"heard", "teh"}}});
    Answer a = f.call("save_settings", Json{{"settings", page}});
    ASSERT_EQ(a.kind, Answer::Kind::Error);
    EXPECT_NE(a.error_text().find("missing field `write`"), std::string::npos) << a.error_text();
    EXPECT_EQ(testkit::read_text(f.tmp / "settings.json"), before);
}

TEST(SettingsCommands, ResetInstallIdGivesANewIdEachTime) {
    Fixture f;
    const std::string first = f.app->settings().privacy.install_id;
    log::Capture logs;
    Json a = f.value("reset_install_id");
    Json b = f.value("reset_install_id");
    const std::string id_a = a["privacy"]["install_id"], id_b = b["privacy"]["install_id"];
    EXPECT_TRUE(counts::is_valid_install_id(id_a));
    EXPECT_NE(id_a, first);
    EXPECT_NE(id_a, id_b);
    EXPECT_EQ(f.file()["privacy"]["install_id"], id_b);
    int lines = 0;
    for (const auto& l : logs.lines())
        if (l.target == "mondrel_lib::commands" && l.message == "install ID reset") ++lines;
    EXPECT_EQ(lines, 2);
}

TEST(SettingsCommands, UsageResetPricesPutsBackTheBuiltInTable) {
    Fixture f;
    f.app->update_settings([](settings::Settings& s) {
        s.usage.prices["openai"].per_hour = 9.5;
        s.usage.prices["custom-1"] = settings::Price{1.0, std::nullopt, std::nullopt};
        s.usage.prices_set = "2026-12-01";
    });
    Json a = f.value("usage_reset_prices");
    EXPECT_EQ(a["usage"]["prices_set"], "2026-10-05");
    EXPECT_EQ(a["usage"]["prices"].size(), 7u);
    EXPECT_FALSE(a["usage"]["prices"].contains("custom-1"));
    EXPECT_EQ(a["usage"]["prices"]["openai"]["per_hour"], 0.36);
    EXPECT_EQ(f.file()["usage"], a["usage"]);
    EXPECT_EQ(f.app->settings().usage.prices, settings::default_prices());
}

}  // namespace
