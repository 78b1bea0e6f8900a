#include "dictation/retry.hpp"

#include <utility>

#include "core/fs.hpp"
#include "core/lock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"

namespace mondrel::dictation {

namespace {

constexpr const char* kTarget = "mondrel_lib::dictation";

}  // namespace

sql::DbStatus save_retry(sql::Db& db, int64_t id, const RetryUpdate& u, Clock& clock) {
    return history::in_transaction(db, [&]() -> sql::DbStatus {
        std::optional<std::pair<std::string, int64_t>> before;
        {
            TRY(auto st, db.prepare("SELECT status, duration_ms FROM dictations WHERE id = ?1"));
            st.bind(1, id);
            TRY(auto more, st.step());
            if (more) before.emplace(st.text(0), st.i64(1));
        }
        TRY(auto up, db.prepare(
            "UPDATE dictations SET status = 'ok', text = ?2, raw_text = ?3, request_ms = ?4, provider = ?5, "
            "model = ?6, fallback_from = ?7, unenhanced_text = ?8, enhance_ms = ?9, enhance_status = ?10 "
            "WHERE id = ?1"));
        up.bind(1, id)
            .bind(2, u.text)
            .bind(3, u.raw_text)
            .bind(4, u.request_ms)
            .bind(5, u.provider)
            .bind(6, u.model)
            .bind(7, u.fallback_from)
            .bind(8, u.unenhanced_text)
            .bind(9, u.enhance_ms)
            .bind(10, u.enhance_status);
        if (auto r = up.run(); !r) return r;
        if (before && before->first != "ok") {
            const int64_t spoken = before->second < 0 ? 0 : before->second;
            if (auto a = history::add_daily_totals(db, history::today(clock), history::word_count(u.text), 1, spoken); !a)
                return a;
        }
        return {};
    });
}

Result<history::HistoryRow> retry(const RetryDeps& deps, int64_t id) {
    Clock& clock = deps.clock ? *deps.clock : real_clock();
    const settings::Settings s = deps.settings ? deps.settings() : settings::Settings::defaults();
    if (!deps.history) return err(state::kStillStarting);

    std::optional<std::string> audio_path;
    {
        auto g = deps.history->lock();
        if (!g) return err(kPoisonedText);
        if (!**g) return err(state::kStillStarting);
        auto row = history::row_by_id(***g, id);
        if (!row) return err(row.error().message);
        if (!*row) return err("Not found");
        audio_path = std::move((*row)->audio_path);
    }
    if (!audio_path) return err("No recording for this item");
    // The recording goes to the speech service: a link put in its place is not followed.
    auto bytes = fs::read_file_nofollow(*audio_path);
    if (!bytes) return err("The recording is gone");

    if (!deps.transcribe) return err(state::kStillStarting);
    auto heard = deps.transcribe(s, stt::AudioClip{std::move(bytes).value(), "audio/ogg", "audio.ogg"});
    if (!heard) return err(heard.error());
    const RetryTranscript& t = *heard;

    const std::string replaced =
        apply_replacements(t.result.text, deps.replacements ? deps.replacements(s) : std::vector<Replacement>{});
    const std::optional<EnhanceOutcome> outcome = enhance(deps.enhance, s, replaced);
    EnhanceColumns cols = columns_for(outcome, replaced);

    RetryUpdate update;
    update.text = outcome ? outcome->text : replaced;
    update.raw_text = t.result.text;
    update.request_ms = static_cast<int64_t>(t.result.ms);
    update.provider = t.result.provider;
    update.model = t.result.model;
    update.fallback_from = t.fallback_from;
    update.unenhanced_text = std::move(cols.unenhanced_text);
    update.enhance_ms = cols.enhance_ms;
    update.enhance_status = std::move(cols.enhance_status);

    auto g = deps.history->lock();
    if (!g) return err(kPoisonedText);
    if (!**g) return err(state::kStillStarting);
    sql::Db& db = ***g;
    if (auto saved = save_retry(db, id, update, clock); !saved) return err(saved.error().message);
    log::info(kTarget, "retried dictation " + std::to_string(id) + ": " +
                           std::to_string(text::decode(update.text).size()) + " chars");
    auto row = history::row_by_id(db, id);
    if (!row) return err(row.error().message);
    if (!*row) return err("Not found");
    return std::move(**row);
}

}  // namespace mondrel::dictation
