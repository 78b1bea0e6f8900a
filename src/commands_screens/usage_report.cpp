// What the cloud providers likely cost in one month, from the stored dictations and notes
// priced with the user's own price table. Nothing is asked of any provider and nothing written.
#include <algorithm>
#include <map>

#include "commands/contract.hpp"
#include "commands_screens/screens.hpp"
#include "core/lock.hpp"
#include "core/sqlite.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/try.hpp"
#include "dictation/engine.hpp"
#include "notes/engine.hpp"
#include "notes/note.hpp"
#include "notes/store.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "stt/provider.hpp"

namespace mondrel::commands {

namespace {

constexpr const char* kDot = " \xC2\xB7 ";
constexpr double kMsPerHour = 3'600'000.0;

// The first ten bytes when they end on a character boundary, else "".
std::string date_of(const std::string& created_at) {
    if (created_at.size() < 10) return "";
    if (created_at.size() > 10 && (static_cast<unsigned char>(created_at[10]) & 0xC0) == 0x80) return "";
    return created_at.substr(0, 10);
}

std::string first_label(const std::string& shown) {
    const size_t at = shown.find(kDot);
    return text::trim(at == std::string::npos ? std::string_view(shown) : std::string_view(shown).substr(0, at));
}

std::optional<std::string> custom_id(const std::vector<settings::CustomProvider>& list, const std::string& name) {
    for (const auto& c : list)
        if (c.name == name) return c.id;
    return std::nullopt;
}

std::optional<std::string> speech_id(const std::string& label, const settings::Settings& s) {
    static const std::map<std::string, std::string> known = {
        {"Groq", "groq"}, {"OpenAI", "openai"}, {"Deepgram", "deepgram"}, {"ElevenLabs", "elevenlabs"}};
    if (auto it = known.find(label); it != known.end()) return it->second;
    return custom_id(s.speech.custom, label);
}

std::optional<std::string> model_id(const std::string& label, const settings::Settings& s) {
    static const std::map<std::string, std::string> known = {{"Groq", "groq"},
                                                             {"OpenAI", "openai"},
                                                             {"Google", "google"},
                                                             {"Anthropic", "anthropic"},
                                                             {"OpenRouter", "openrouter"}};
    if (auto it = known.find(label); it != known.end()) return it->second;
    return custom_id(s.llm.custom, label);
}

double price_of(const settings::Settings& s, const std::string& id, std::optional<double> settings::Price::*field) {
    auto it = s.usage.prices.find(id);
    if (it == s.usage.prices.end()) return 0.0;
    return (it->second.*field).value_or(0.0);
}

void add_label(std::vector<std::string>& labels, const std::string& label) {
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
}

std::string joined(const std::vector<std::string>& labels) {
    std::string out;
    for (size_t i = 0; i < labels.size(); ++i) {
        if (i) out += kDot;
        out += labels[i];
    }
    return out;
}

struct Row {
    std::string date;
    std::optional<int64_t> note_id;
    std::string label;
    std::string providers;
    int64_t length_ms = 0;
    double usd = 0;
};

struct Day {
    int64_t count = 0;
    int64_t ms = 0;
    double usd = 0;
    std::vector<std::string> labels;
};

}  // namespace

uint64_t transcript_size(const std::optional<std::string>& segments) {
    uint64_t n = 0;
    for (const auto& seg : notes::read_segments(segments)) n += seg.text.size() + 12;
    return n;
}

std::string report_month(const std::string& month, Clock& clock) {
    if (month.size() == 7) return month;
    const auto now = clock.system_now();
    if (auto local = timefmt::rfc3339_local(now); local && local->size() >= 7) return local->substr(0, 7);
    return timefmt::rfc3339(now).substr(0, 7);
}

json::OJson usage_report(const std::string& month, const std::vector<UsageDictation>& dictations,
                         const std::vector<UsageNote>& notes, const settings::Settings& s) {
    std::map<std::string, double> totals;
    std::vector<Row> rows;
    double meeting_usd = 0, dictation_usd = 0;
    int64_t meeting_ms = 0, dictation_ms = 0, meetings = 0, dictation_count = 0;
    auto in_month = [&](const std::string& created_at) { return created_at.compare(0, month.size(), month) == 0; };

    for (const auto& n : notes) {
        if (!in_month(n.created_at)) continue;
        const int64_t ms = std::max<int64_t>(n.duration_ms, 0);
        const double channels = n.channels == "both" ? 2.0 : 1.0;
        std::vector<std::string> labels;
        double speech_usd = 0, model_usd = 0;
        const std::string speech = first_label(n.stt);
        if (auto id = speech_id(speech, s)) {
            speech_usd = double(ms) / kMsPerHour * channels * price_of(s, *id, &settings::Price::per_hour);
            totals[speech] += speech_usd;
            labels.push_back(speech);
        } else if (speech == "On this PC") {
            labels.push_back(speech);
        }
        if (n.summary_size != 0) {
            const std::string model = first_label(n.llm);
            if (auto id = model_id(model, s)) {
                const double in_tokens = (double(n.transcript_size) + 3000.0) * 0.25;
                const double out_tokens = (double(n.summary_size) + 400.0) * 0.25;
                model_usd = in_tokens / 1e6 * price_of(s, *id, &settings::Price::in_per_m) +
                            out_tokens / 1e6 * price_of(s, *id, &settings::Price::out_per_m);
                totals[model] += model_usd;
                add_label(labels, model);
            }
        }
        const double usd = speech_usd + model_usd;
        ++meetings;
        meeting_ms += ms;
        meeting_usd += usd;
        rows.push_back({date_of(n.created_at), n.id, n.title, joined(labels), ms, usd});
    }

    std::map<std::string, Day> days;
    std::map<std::string, std::string, std::less<>> names;  // provider id → display name
    for (const auto& d : dictations) {
        if (!in_month(d.created_at)) continue;
        const int64_t ms = std::max<int64_t>(d.duration_ms, 0);
        auto named = names.find(d.provider);
        if (named == names.end())
            named = names.emplace(d.provider, stt::provider_name(d.provider, s.speech.custom)).first;
        const std::string& label = named->second;
        const double usd = double(ms) / kMsPerHour * price_of(s, d.provider, &settings::Price::per_hour);
        totals[label] += usd;
        Day& day = days[date_of(d.created_at)];
        ++day.count;
        day.ms += ms;
        day.usd += usd;
        add_label(day.labels, label);
        ++dictation_count;
        dictation_ms += ms;
        dictation_usd += usd;
    }
    for (const auto& [date, day] : days)
        rows.push_back({date, std::nullopt, "Dictation (" + std::to_string(day.count) + ")", joined(day.labels),
                        day.ms, day.usd});

    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.date != b.date) return a.date > b.date;
        if (a.note_id.has_value() != b.note_id.has_value()) return a.note_id.has_value();
        return a.note_id && *a.note_id > *b.note_id;
    });
    std::vector<std::pair<std::string, double>> by_provider;
    for (const auto& [label, total] : totals)
        if (total > 0) by_provider.emplace_back(label, total);
    std::stable_sort(by_provider.begin(), by_provider.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });

    json::OJson out = json::OJson::object();
    out["month"] = month;
    out["total_usd"] = meeting_usd + dictation_usd;
    out["meeting_usd"] = meeting_usd;
    out["meeting_ms"] = meeting_ms;
    out["meetings"] = meetings;
    out["per_meeting_hour"] =
        meeting_ms != 0 ? json::OJson(meeting_usd / (double(meeting_ms) / kMsPerHour)) : json::OJson(nullptr);
    out["dictation_usd"] = dictation_usd;
    out["dictation_ms"] = dictation_ms;
    out["dictations"] = dictation_count;
    json::OJson pairs = json::OJson::array();
    for (const auto& [label, total] : by_provider) pairs.push_back(json::OJson::array({label, total}));
    out["by_provider"] = std::move(pairs);
    json::OJson list = json::OJson::array();
    for (const auto& r : rows) {
        json::OJson o = json::OJson::object();
        o["date"] = r.date;
        o["note_id"] = r.note_id ? json::OJson(*r.note_id) : json::OJson(nullptr);
        o["label"] = r.label;
        o["providers"] = r.providers;
        o["length_ms"] = r.length_ms;
        o["usd"] = r.usd;
        list.push_back(std::move(o));
    }
    out["rows"] = std::move(list);
    return out;
}

namespace {

constexpr const char* kNotesQuery =
    "SELECT id, created_at, title, duration_ms, channels, stt, llm, segments, COALESCE(summary, '')\n"
    "             FROM notes WHERE status = 'ready' ORDER BY id DESC";

// The ready notes, or none when notes.db can't be read for any reason. The transcript size only
// counts for a note of the month with a summary, so only those transcripts are read as JSON.
std::vector<UsageNote> read_notes(state::AppState& st, const std::string& month) {
    auto engine = st.notes_engine();
    if (!engine || !(*engine)->core) return {};
    std::vector<UsageNote> out;
    auto g = (*engine)->core->db_lock.lock();
    if (!g || !**g) return {};
    auto stmt = (**g)->prepare(kNotesQuery);
    if (!stmt) return {};
    for (;;) {
        auto more = stmt->step();
        if (!more) return {};
        if (!*more) break;
        UsageNote n;
        n.id = stmt->i64(0);
        n.created_at = stmt->text(1);
        n.title = stmt->text(2);
        n.duration_ms = stmt->i64(3);
        n.channels = stmt->text(4);
        n.stt = stmt->text(5);
        n.llm = stmt->text(6);
        n.summary_size = stmt->text(8).size();
        if (n.summary_size != 0 && n.created_at.compare(0, month.size(), month) == 0)
            n.transcript_size = transcript_size(stmt->opt_text(7));
        out.push_back(std::move(n));
    }
    return out;
}

}  // namespace

namespace detail {

void register_usage(Dispatcher& d, const ScreenOps& ops) {
    d.set_handler("usage_report", [clock = ops.clock](Call& c, const args::UsageReport& a) -> Answer {
        const auto& [arg] = a;
        TRY(auto st, c.state());
        const std::string month = report_month(arg, clock ? *clock : real_clock());
        auto engine = st->dictation_engine();
        if (!engine) return Answer::error(kStillStarting);

        std::vector<UsageDictation> dictations;
        if (const auto& shared = (*engine)->history) {
            auto g = shared->lock();
            if (!g) return Answer::error(kPoisonedText);
            if (**g) {
                TRY(auto stmt, (**g)->prepare("SELECT created_at, provider, duration_ms FROM dictations WHERE status = 'ok'"));
                for (;;) {
                    TRY(auto more, stmt.step());
                    if (!more) break;
                    dictations.push_back({stmt.text(0), stmt.text(1), stmt.i64(2)});
                }
            }
        }
        std::vector<UsageNote> notes = read_notes(*st, month);
        const settings::Settings s = st->settings();
        return Answer::value_text(json::write(usage_report(month, dictations, notes, s)));
    });
}

}  // namespace detail
}  // namespace mondrel::commands
