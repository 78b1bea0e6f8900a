#include "commands_home/home_cmds.hpp"

#include "commands/contract.hpp"
#include "commands/dispatcher.hpp"
#include "commands_home/chips.hpp"
#include "core/json.hpp"
#include "core/lock.hpp"
#include "core/log.hpp"
#include "core/try.hpp"
#include "dictation/engine.hpp"
#include "history/history.hpp"
#include "history/totals.hpp"
#include "notes/engine.hpp"
#include "notes/store.hpp"
#include "stt/health.hpp"

namespace mondrel::commands {

namespace {

constexpr const char* kTarget = "mondrel_lib::commands_home";

using json::OJson;

Answer from(const Result<std::string>& r) {
    if (!r) return Answer::error(r.error().message);
    return Answer::value_text(*r);
}

}  // namespace

namespace home {

Result<std::string> stats_json(state::AppState& app, Clock& clock) {
    TRY(auto engine, app.dictation_engine());

    OJson dictation = OJson::object();
    {
        auto g = engine->history->lock();
        if (!g) return Error(kPoisonedText);
        if (!**g) return Error(state::kStillStarting);
        sql::Db& db = ***g;
        const std::string today = history::today(clock);
        auto st = db.prepare("SELECT MIN(day) FROM daily_totals");
        if (!st) return Error(st.error().message);
        auto row = st->step();
        if (!row) return Error(row.error().message);
        std::optional<std::string> since = *row ? st->opt_text(0) : std::nullopt;
        for (uint32_t n : {7u, 30u}) {
            auto t = history::period_bounds_dictations(db, today, n);
            if (!t) return Error(t.error().message);
            dictation[n == 7 ? "7d" : "30d"] = history::serialize_dictation_totals(*t);
        }
        auto all = history::dictation_totals(db, std::nullopt, std::nullopt);
        if (!all) return Error(all.error().message);
        dictation["all"] = history::serialize_dictation_totals({*all, std::nullopt});
        dictation["since"] = since ? OJson(*since) : OJson(nullptr);
    }

    OJson notes = OJson::object();
    auto ne = app.notes_engine();
    if (!ne || !(*ne)->core) {
        const history::PeriodTotals<history::NoteTotals> zero{};
        for (const char* k : {"7d", "30d", "all"}) notes[k] = history::serialize_note_totals(zero);
    } else {
        auto& db = (*ne)->core->db_lock;
        const std::string today = history::today(clock);
        notes["7d"] = history::serialize_note_totals(history::period_bounds(db, today, 7));
        notes["30d"] = history::serialize_note_totals(history::period_bounds(db, today, 30));
        notes["all"] = history::serialize_note_totals({history::note_totals(db, std::nullopt, std::nullopt), std::nullopt});
    }

    OJson out = OJson::object();
    out["dictation"] = std::move(dictation);
    out["notes"] = std::move(notes);
    return out.dump();
}

Status reset_counts(state::AppState& app) {
    TRY(auto engine, app.dictation_engine());
    auto g = engine->history->lock();
    if (!g) return Error(kPoisonedText);
    if (!**g) return Error(state::kStillStarting);
    if (auto s = (***g).exec("DELETE FROM daily_totals"); !s) return Error(s.error().message);
    log::info(kTarget, "home counts reset");
    return {};
}

std::string provider_health_json() { return llm::to_json(llm::recent_provider_health()).dump(); }

}  // namespace home

void register_home_commands(Dispatcher& d) {
    d.set_handler("home_stats", [](Call& c) -> Answer {
        TRY(auto st, c.state());
        TRY(auto engine, st->dictation_engine());
        return from(home::stats_json(*st, engine->clock()));
    });
    d.set_handler("home_reset_counts", [](Call& c) -> Answer {
        TRY(auto st, c.state());
        TRY_OK(home::reset_counts(*st));
        return Answer::null();
    });
    d.set_handler("provider_health", [](Call&) -> Answer { return Answer::value_text(home::provider_health_json()); });

    d.set_handler("model_chips", [](Call& c) -> Answer {
        TRY(auto st, c.state());
        return Answer::value_text(commands_home::build_chips(st->settings(), llm::recent_provider_health()).dump());
    });
    d.set_handler("set_model_chip", [](Call& c, const args::SetModelChip& a) -> Answer {
        const auto& [kind, value] = a;
        TRY(auto st, c.state());
        settings::Settings after =
            c.env().change_settings(*st, [&](settings::Settings& s) { commands_home::apply_chip(s, kind, value); });
        return Answer::value_text(commands_home::build_chips(after, llm::recent_provider_health()).dump());
    });
}

}  // namespace mondrel::commands
