#include "notes/tracks/cleanup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <map>
#include <utility>

#include "core/text.hpp"
#include "core/time.hpp"
#include "notes/tracks/sources.hpp"
#include "notes/tracks/times.hpp"

namespace mondrel::notes {

namespace stdfs = std::filesystem;

namespace {

using namespace times;

constexpr int64_t kBeforeDictationMs = 1500;  // the key goes down a little before the speech
constexpr int64_t kAfterDictationMs = 500;
constexpr uint64_t kNearMs = 500;          // how far apart an echo and its source line may lie
constexpr uint64_t kJoinGapMs = 1500;      // a shorter pause joins two lines of one speaker
constexpr uint64_t kJoinLongestMs = 30000;  // a longer last line takes no more
constexpr size_t kJoinTextBytes = 280;     // two texts this long together stay apart
constexpr size_t kFrameBytes = 320;        // 10 ms of 16 kHz 16-bit samples
constexpr size_t kReadBuffer = 64 * 1024;
constexpr float kQuietestDb = -75.0f;

// Stored numbers can be anything: sums of them are worked out in 128 bits, and a result beyond
// the 64-bit range stops at its end.
using Wide = __int128;
int64_t clamp64(Wide v) {
    if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
    if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// Spans sorted by start, with the largest end up to each: the spans overlapping a stretch are
// found from its end backwards, stopping where no earlier span reaches its start, so a line
// only ever looks at its neighbours.
class SpanIndex {
public:
    template <class T, class StartOf, class EndOf>
    SpanIndex(const std::vector<T>& items, StartOf start_of, EndOf end_of) {
        order_.resize(items.size());
        for (size_t i = 0; i < items.size(); ++i) order_[i] = {start_of(items[i]), end_of(items[i]), i};
        std::stable_sort(order_.begin(), order_.end(), [](const Entry& a, const Entry& b) { return a.start < b.start; });
        reach_.resize(order_.size());
        uint64_t reach = 0;
        for (size_t i = 0; i < order_.size(); ++i) reach_[i] = reach = std::max(reach, order_[i].end);
    }

    // Calls f(position of the item, its start, its end) for every item with start < `before`
    // whose end + `slack` > `after`, until f returns true; true when one did.
    template <class F>
    bool any(uint64_t after, uint64_t before, uint64_t slack, F&& f) const {
        auto it = std::lower_bound(order_.begin(), order_.end(), before,
                                   [](const Entry& e, uint64_t v) { return e.start < v; });
        for (auto i = static_cast<size_t>(it - order_.begin()); i-- > 0;) {
            if (sat_add(reach_[i], slack) <= after) break;
            const Entry& e = order_[i];
            if (sat_add(e.end, slack) > after && f(e.index, e.start, e.end)) return true;
        }
        return false;
    }

private:
    struct Entry {
        uint64_t start;
        uint64_t end;
        size_t index;
    };
    std::vector<Entry> order_;
    std::vector<uint64_t> reach_;
};

// The words of a text, each lower-cased once, sorted and without repeats.
std::vector<std::string> words_of(std::string_view text, size_t min_bytes) {
    std::vector<std::string> out;
    const std::u32string cps = text::decode(text);
    std::string word;
    bool ascii = true;
    const auto finish = [&] {
        if (word.size() >= min_bytes) {
            if (ascii) {
                for (char& c : word)
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
                out.push_back(std::move(word));
            } else {
                out.push_back(text::to_lower(word));
            }
        }
        word.clear();
        ascii = true;
    };
    for (char32_t c : cps) {
        if (text::is_alphanumeric(c)) {
            text::append_utf8(word, c);
            ascii = ascii && c < 0x80;
        } else if (!word.empty()) {
            finish();
        }
    }
    if (!word.empty()) finish();
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// How many of the sorted words `a` are in the sorted words `b`.
size_t shared(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    size_t n = 0;
    auto ia = a.begin();
    auto ib = b.begin();
    while (ia != a.end() && ib != b.end()) {
        if (*ia < *ib) {
            ++ia;
        } else if (*ib < *ia) {
            ++ib;
        } else {
            ++n;
            ++ia;
            ++ib;
        }
    }
    return n;
}

// The echo test of the microphone lines against the echo spans and the other side's lines.
class EchoCheck {
public:
    EchoCheck(const std::vector<audio::echo::Span>& echo, const std::vector<TrackSegment>& others)
        : echo_empty_(echo.empty()),
          echo_(echo, [](const audio::echo::Span& s) { return s.start_ms; },
                [](const audio::echo::Span& s) { return s.end_ms; }),
          others_(others),
          near_(others, [](const TrackSegment& t) { return t.start_ms; }, [](const TrackSegment& t) { return t.end_ms; }),
          long_(others.size()),
          all_(others.size()),
          by_end_(others.size()) {
        for (size_t i = 0; i < by_end_.size(); ++i) by_end_[i] = i;
        std::sort(by_end_.begin(), by_end_.end(), [&](size_t a, size_t b) { return others[a].end_ms < others[b].end_ms; });
    }

    bool is_echo(const TrackSegment& line) {
        forget_before(line.start_ms);
        return by_level(line.start_ms, line.end_ms) || by_text(line);
    }

private:
    bool by_level(uint64_t s, uint64_t e) const {
        const uint64_t end = std::max(e, sat_add(s, uint64_t{1}));
        const uint64_t d = end - s;
        if (d == 0) return false;  // a line at the very end of the range has no length to cover
        uint64_t coverage = 0;
        echo_.any(s, end, 0, [&](size_t, uint64_t a, uint64_t b) {
            coverage = sat_add(coverage, overlap(s, end, a, b));
            return false;
        });
        return static_cast<float>(coverage) / static_cast<float>(d) >= 0.5f;
    }

    bool by_text(const TrackSegment& line) {
        if (others_.empty()) return false;
        const std::vector<std::string> w3 = long_words(line.text);
        if (w3.size() >= 3) {
            return near_.any(line.start_ms, sat_add(line.end_ms, kNearMs), kNearMs, [&](size_t i, uint64_t, uint64_t) {
                return shared(w3, long_of(i)) * 10 >= w3.size() * 7;
            });
        }
        if (echo_empty_) return false;
        const std::vector<std::string> w = all_words(line.text);
        if (w.empty()) return false;
        return near_.any(line.start_ms, sat_add(line.end_ms, kNearMs), kNearMs,
                         [&](size_t i, uint64_t, uint64_t) { return shared(w, all_of(i)) == w.size(); });
    }

    // The word sets of an other-side line, made once however many microphone lines are near it.
    const std::vector<std::string>& long_of(size_t i) {
        if (!long_[i]) long_[i] = long_words(others_[i].text);
        return *long_[i];
    }
    const std::vector<std::string>& all_of(size_t i) {
        if (!all_[i]) all_[i] = all_words(others_[i].text);
        return *all_[i];
    }

    // Lets go of the word sets of the other-side lines that end too long before `start` to be
    // near a line starting there: microphone lines come in time order, so the sets kept stay
    // those of a few seconds, not of the whole meeting (a line out of order makes them again).
    void forget_before(uint64_t start) {
        for (; forgotten_ < by_end_.size(); ++forgotten_) {
            const size_t i = by_end_[forgotten_];
            if (sat_add(others_[i].end_ms, kNearMs) > start) break;
            long_[i].reset();
            all_[i].reset();
        }
    }

    bool echo_empty_;
    SpanIndex echo_;
    const std::vector<TrackSegment>& others_;
    SpanIndex near_;
    std::vector<std::optional<std::vector<std::string>>> long_;
    std::vector<std::optional<std::vector<std::string>>> all_;
    std::vector<size_t> by_end_;  // the other-side lines by end
    size_t forgotten_ = 0;        // how many of them have let go of their sets
};

Segment line_of(const TrackSegment& t, std::string key) {
    return Segment{t.start_ms, t.end_ms, std::move(key), text::to_utf8_lossy(t.text), std::nullopt};
}

}  // namespace

std::optional<int64_t> parse_time_ms(std::string_view text) {
    const auto t = timefmt::parse_rfc3339_unix(text);
    if (!t) return std::nullopt;
    return t->secs * 1000 + t->nanos / 1'000'000;
}

std::optional<DictationSpan> next_dictation_span(const sql::Stmt& row) {
    if (row.type(0) != sql::Type::Text || row.type(1) != sql::Type::Integer || row.type(2) != sql::Type::Integer)
        return std::nullopt;
    const auto t = parse_time_ms(row.text_view(0));
    if (!t) return std::nullopt;
    // The row is written when the whole take is done, `total_ms` after its speech ended.
    const Wide spoken_end = Wide{*t} - row.i64(2);
    return DictationSpan{clamp64(spoken_end - row.i64(1) - kBeforeDictationMs), clamp64(spoken_end + kAfterDictationMs)};
}

std::vector<DictationSpan> dictation_spans(const stdfs::path& history_db, std::string_view created_at,
                                           int64_t meeting_end_ms) {
    std::vector<DictationSpan> spans;
    const auto meeting_start = parse_time_ms(created_at);
    if (!meeting_start) return spans;
    auto db = sql::Db::open(history_db, sql::OpenOptions{.create = false, .read_only = true, .wal = false});
    if (!db) return spans;
    auto rows = (*db)->prepare(kDictationQuery);
    if (!rows) return spans;
    const std::string_view day = created_at.size() >= 10 ? created_at.substr(0, 10) : std::string_view();
    rows->bind(1, day);
    for (;;) {
        // A step that fails can't be told apart from one that would fail again: the rows end there.
        auto more = rows->step();
        if (!more || !*more) break;
        const auto span = next_dictation_span(*rows);
        if (span && span->end_ms > *meeting_start && span->start_ms < meeting_end_ms) spans.push_back(*span);
    }
    return spans;
}

Undictated drop_dictation_turns(std::vector<TrackSegment> mic_lines, const std::vector<DictationSpan>& spans,
                                int64_t meeting_start_ms) {
    std::vector<std::pair<uint64_t, uint64_t>> shifted;
    for (const DictationSpan& s : spans) {
        const Wide end = Wide{s.end_ms} - meeting_start_ms;
        if (end < 1) continue;
        const Wide start = std::max<Wide>(Wide{s.start_ms} - meeting_start_ms, 0);
        shifted.emplace_back(static_cast<uint64_t>(start), static_cast<uint64_t>(end));
    }
    Undictated out;
    for (TrackSegment& line : mic_lines) {
        uint64_t covered = 0;
        for (const auto& [a, b] : shifted) covered = sat_add(covered, overlap(line.start_ms, line.end_ms, a, b));
        const uint64_t length = std::max<uint64_t>(duration(line.start_ms, line.end_ms), 1);
        if (at_least_half(covered, length)) {
            ++out.removed;
        } else {
            out.lines.push_back(std::move(line));
        }
    }
    return out;
}

std::vector<float> level_envelope(const stdfs::path& spool) {
    std::vector<float> levels;
    // Not blocking on the open: a pipe put where a spool file belongs gives no levels.
    const int fd = ::open(spool.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return levels;
    struct stat st {};
    std::FILE* f = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::fdopen(fd, "rb") : nullptr;
    if (!f) {
        ::close(fd);
        return levels;
    }
    std::setvbuf(f, nullptr, _IOFBF, kReadBuffer);
    levels.reserve(static_cast<size_t>(st.st_size) / kFrameBytes);
    unsigned char frame[kFrameBytes];
    // A short read is the end of the file or a read error; either way the list ends there.
    while (std::fread(frame, 1, kFrameBytes, f) == kFrameBytes) {
        float sum = 0.0f;
        for (size_t i = 0; i < kFrameBytes; i += 2) {
            const auto v = static_cast<int16_t>(static_cast<uint16_t>(frame[i] | (frame[i + 1] << 8)));
            const float x = static_cast<float>(v) * (1.0f / 32768.0f);
            sum += x * x;
        }
        const float level = 10.0f * std::log10(sum / static_cast<float>(kFrameBytes / 2) + 1e-10f);
        levels.push_back(std::max(level, kQuietestDb));
    }
    std::fclose(f);
    return levels;
}

std::vector<audio::echo::Span> echo_spans(const stdfs::path& spool_root, const Note& note) {
    auto sources = retranscribe_sources(spool_root, note);
    if (!sources || !sources->mic || !sources->them) return {};
    const std::vector<float> mic = level_envelope(*sources->mic);
    const std::vector<float> them = level_envelope(*sources->them);
    return audio::echo::find_echo(mic, them);
}

std::vector<std::string> long_words(std::string_view text) { return words_of(text, 3); }
std::vector<std::string> all_words(std::string_view text) { return words_of(text, 1); }

MergedTranscript merge_tracks(const std::optional<std::vector<TrackSegment>>& mic,
                              const std::optional<std::vector<TrackSegment>>& other,
                              const std::vector<audio::echo::Span>& echo, const std::vector<Speaker>& previous,
                              std::string_view own_label) {
    MergedTranscript out;
    const uint32_t first_other = mic ? 2 : 1;
    std::vector<Segment> lines;
    lines.reserve((mic ? mic->size() : 0) + (other ? other->size() : 0));

    static const std::vector<TrackSegment> kNone;
    const std::vector<TrackSegment>& others = other ? *other : kNone;
    if (mic) {
        std::string name = text::trim(own_label);
        for (const Speaker& s : previous) {
            if (s.key != "me") continue;
            if (!text::trim(s.name).empty()) name = s.name;
            break;
        }
        out.speakers.push_back(Speaker{"me", 1, std::move(name), true, "", false});
        EchoCheck echo_check(echo, others);
        for (const TrackSegment& t : *mic)
            if (!echo_check.is_echo(t)) lines.push_back(line_of(t, "me"));
    }
    const size_t mic_lines = lines.size();

    // One key per provider speaker number, and one shared by every line without a number.
    std::map<std::optional<uint32_t>, std::string> keys;
    for (const TrackSegment& t : others) {
        auto it = keys.find(t.speaker);
        if (it == keys.end()) {
            const auto number = static_cast<uint32_t>(first_other + keys.size());
            std::string key = "s";  // appended, not "s" + ...: GCC 12 at -O3 warns of an overlap there
            key += std::to_string(number);
            it = keys.emplace(t.speaker, std::move(key)).first;
            out.speakers.push_back(Speaker{it->second, number, "", false, "", false});
        }
        lines.push_back(line_of(t, it->second));
    }

    // A stable sort of both tracks together: each track in time order (a provider's results
    // mostly are already), then merged, the microphone's line first where times are equal.
    const auto earlier = [](const Segment& a, const Segment& b) {
        return std::pair(a.start_ms, a.end_ms) < std::pair(b.start_ms, b.end_ms);
    };
    const auto in_order = [&](std::vector<Segment>::iterator from, std::vector<Segment>::iterator to) {
        if (!std::is_sorted(from, to, earlier)) std::stable_sort(from, to, earlier);
    };
    const auto other_begin = lines.begin() + static_cast<std::ptrdiff_t>(mic_lines);
    in_order(lines.begin(), other_begin);
    in_order(other_begin, lines.end());
    std::vector<Segment> sorted;
    sorted.reserve(lines.size());
    std::merge(std::make_move_iterator(lines.begin()), std::make_move_iterator(other_begin),
               std::make_move_iterator(other_begin), std::make_move_iterator(lines.end()), std::back_inserter(sorted),
               earlier);

    for (Segment& line : sorted) {
        if (!out.lines.empty()) {
            Segment& last = out.lines.back();
            if (last.speaker == line.speaker && duration(last.end_ms, line.start_ms) < kJoinGapMs &&
                duration(last.start_ms, last.end_ms) <= kJoinLongestMs &&
                last.text.size() + line.text.size() < kJoinTextBytes) {
                last.text += ' ';
                last.text += line.text;
                last.end_ms = std::max(last.end_ms, line.end_ms);
                continue;
            }
        }
        out.lines.push_back(std::move(line));
    }
    return out;
}

}  // namespace mondrel::notes
