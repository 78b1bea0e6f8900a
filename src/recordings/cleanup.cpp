#include "recordings/cleanup.hpp"

#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/text.hpp"
#include "notes/folders.hpp"
#include "settings/settings.hpp"

namespace mondrel::recordings {

namespace {

constexpr const char* kTarget = "mondrel_lib::recordings";

// A path in one spelling: "." and ".." resolved lexically, repeated separators folded. Nothing
// on disk is examined, so a link is never followed.
std::string normal_form(const std::filesystem::path& p) { return p.lexically_normal().string(); }

}  // namespace

std::filesystem::path dictation_audio_folder(std::string_view configured) {
    std::string t = text::trim(configured);
    std::filesystem::path root = t.empty() ? notes::default_audio_folder() : std::filesystem::path(t);
    return root / "Transcribe";
}

uint64_t clean_up(const settings::Recordings& settings, history::Shared* history, Clock& clock) {
    using namespace std::chrono;
    const uint32_t keep_days = settings.keep_days;
    if (keep_days == 0 || !history) return 0;

    std::set<std::string> keep;
    {
        auto g = history->lock();
        if (!g || !**g) return 0;
        sql::Db& db = ***g;
        auto st = db.prepare("SELECT audio_path FROM dictations WHERE status = 'failed' AND audio_path IS NOT NULL");
        if (!st) return 0;
        for (;;) {
            auto more = st->step();
            if (!more) return 0;
            if (!*more) break;
            keep.insert(normal_form(st->text(0)));
        }
    }

    const std::filesystem::path folder = dictation_audio_folder(settings.folder);

    const auto now = clock.system_now();
    const int64_t span_s = static_cast<int64_t>(keep_days) * 86'400;
    const int64_t room_s = duration_cast<seconds>(now.time_since_epoch()).count() -
                           duration_cast<seconds>(system_clock::time_point::min().time_since_epoch()).count();
    if (span_s >= room_s) return 0;  // the cut-off lies outside the clock's range
    const auto cutoff = now - seconds(span_s);
    const auto cutoff_s = floor<seconds>(cutoff);
    const int64_t cut_sec = cutoff_s.time_since_epoch().count();
    const int64_t cut_nsec = duration_cast<nanoseconds>(cutoff - cutoff_s).count();

    uint64_t deleted = 0;
    for (const auto& f : notes::read_audio_dir(folder)) {
        const int64_t sec = f.modified.tv_sec;
        const int64_t nsec = f.modified.tv_nsec;
        const bool older = sec < cut_sec || (sec == cut_sec && nsec < cut_nsec);
        if (!older) continue;
        if (keep.count(normal_form(f.path))) continue;
        if (::unlink(f.path.c_str()) == 0) ++deleted;
    }
    if (deleted > 0)
        log::info(kTarget, "deleted " + std::to_string(deleted) + " recordings older than " + std::to_string(keep_days) +
                               " days");
    return deleted;
}

}  // namespace mondrel::recordings
