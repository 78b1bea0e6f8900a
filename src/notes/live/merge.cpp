#include "notes/live/merge.hpp"

#include <algorithm>
#include <unicode/uchar.h>
#include <unordered_set>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "notes/folders.hpp"

namespace mondrel::notes::live {

namespace {

constexpr const char* kTarget = "mondrel_lib::notes::live";
constexpr uint64_t kNear = 1500;       // ms around a line where the other side's words count
constexpr uint64_t kMaxGap = 1499;     // ms between a line and words that extend it
constexpr size_t kMaxJoined = 319;     // bytes of a line and the words that extend it
constexpr uint64_t kTakeOver = 1500;   // ms a newcomer talks before they count as talking
constexpr uint64_t kPauseInTurn = 800; // ms of pause a newcomer's turn survives

bool is_blank(const std::string& s) { return text::trim(s).empty(); }

// Whether a line is the user's; cheaper than a string comparison in the walks over every line.
bool is_me(const LiveLine& l) { return l.speaker.size() == 2 && l.speaker[0] == 'm' && l.speaker[1] == 'e'; }

bool word_char(char32_t c) {
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
    const int8_t t = u_charType(static_cast<UChar32>(c));
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// The distinct words of a text: maximal runs of letters and numbers, lower-cased.
std::unordered_set<std::string> word_set(std::string_view s) {
    std::unordered_set<std::string> out;
    const std::u32string cps = text::decode(s);
    std::u32string word;
    auto flush = [&] {
        if (word.empty()) return;
        out.insert(text::to_lower(text::encode(word)));
        word.clear();
    };
    for (char32_t c : cps) {
        if (word_char(c))
            word.push_back(c);
        else
            flush();
    }
    flush();
    return out;
}

uint64_t length(const LiveLine& l) { return l.end_ms > l.start_ms ? l.end_ms - l.start_ms : 0; }

// Windows widened by 1.5 s on both sides overlap.
bool near(const LiveLine& l, uint64_t start_ms, uint64_t end_ms) {
    return l.start_ms < end_ms + kNear && start_ms < l.end_ms + kNear;
}

struct Group {
    std::string key;
    std::optional<uint32_t> voice;  // of the first piece
    std::string text;
    uint64_t start_ms = 0;
    uint64_t end_ms = 0;
    size_t pieces = 0;
};

// The key a piece is heard under; a voice heard for the first time gets the next "sN".
std::string key_of(LiveFields& f, int side, const HeardPiece& p) {
    if (side == kMic) return "me";
    const uint32_t n = p.voice.value_or(0);
    for (const auto& s : f.speaker_numbers)
        if (s.number == n) return s.key;
    // Appended, not "s" + ...: GCC 12 at -O3 warns falsely about the temporary's copy (-Wrestrict).
    std::string key = "s";
    key += std::to_string(f.speaker_numbers.size() + 2);
    f.speaker_numbers.push_back({n, key});
    return key;
}

std::vector<Group> group_pieces(LiveFields& f, int side, std::vector<HeardPiece>& pieces) {
    std::vector<Group> out;
    for (auto& p : pieces) {
        std::string key = key_of(f, side, p);
        if (out.empty() || out.back().key != key) {
            Group g;
            g.key = std::move(key);
            g.voice = p.voice;
            g.text = std::move(p.text);
            g.start_ms = p.start_ms;
            g.end_ms = p.end_ms;
            g.pieces = 1;
            out.push_back(std::move(g));
            continue;
        }
        Group& g = out.back();
        g.text += ' ';
        g.text += p.text;
        g.end_ms = p.end_ms;
        ++g.pieces;
    }
    return out;
}

// One merge's changes: removed ids and changed lines (one entry per id, the latest).
struct Changes {
    std::vector<uint64_t> remove;
    std::vector<LiveLine> upsert;

    void put(const LiveLine& l) {
        for (auto& u : upsert)
            if (u.id == l.id) {
                u = l;
                return;
            }
        upsert.push_back(l);
    }
};

// Removes the lines with these ids from the transcript and the microphone's interim list.
void take_back(LiveFields& f, const std::vector<uint64_t>& ids, Changes& ch) {
    if (ids.empty()) return;
    auto listed = [&](uint64_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
    std::erase_if(f.lines, [&](const LiveLine& l) { return listed(l.id); });
    std::erase_if(f.interim[kMic], listed);
    for (uint64_t id : ids) ch.remove.push_back(id);
    f.taken_back += static_cast<uint32_t>(ids.size());
}

void add_line(LiveFields& f, int side, const Group& g, bool final, Changes& ch) {
    LiveLine l;
    l.id = ++f.next_id;
    l.start_ms = g.start_ms;
    l.end_ms = g.end_ms;
    l.speaker = g.key;
    l.text = g.text;
    l.final = final;
    if (side == kThem) l.diar_speaker = g.voice;
    if (!final) f.interim[static_cast<size_t>(side)].push_back(l.id);
    f.longest_ms = std::max(f.longest_ms, length(l));
    auto at = std::upper_bound(f.lines.begin(), f.lines.end(), l.start_ms,
                               [](uint64_t s, const LiveLine& x) { return s < x.start_ms; });
    ch.put(l);
    f.lines.insert(at, std::move(l));
}

// Extends the most recent final line of the group's side when it is the same speaker's, has no
// name of its own, ended at most 1499 ms before and stays within 319 bytes; false otherwise.
bool extend_last(LiveFields& f, bool mic, const Group& g, Changes& ch) {
    for (auto it = f.lines.rbegin(); it != f.lines.rend(); ++it) {
        if (!it->final || is_me(*it) != mic) continue;
        LiveLine& l = *it;
        const uint64_t gap = g.start_ms > l.end_ms ? g.start_ms - l.end_ms : 0;
        if (l.speaker != g.key || l.who || gap > kMaxGap || l.text.size() + g.text.size() > kMaxJoined) return false;
        l.text += ' ';
        l.text += g.text;
        l.end_ms = g.end_ms;
        f.longest_ms = std::max(f.longest_ms, length(l));
        ch.put(l);
        return true;
    }
    return false;
}

void drop_gone_talkers(LiveFields& f) {
    auto present = [&](const std::string& k) {
        return std::any_of(f.lines.begin(), f.lines.end(), [&](const LiveLine& l) { return l.speaker == k; });
    };
    TalkingState& t = f.talk;
    for (const auto& k : {t.talking, t.talking_prev}) {
        if (!k || present(*k)) continue;
        if (t.candidate && t.candidate->key == *k) t.candidate.reset();
        if (t.talking_prev == k) t.talking_prev.reset();
        if (t.talking == k) t.talking = std::exchange(t.talking_prev, std::nullopt);
    }
}

std::optional<SpeakerPair> pair_of(const LiveFields& f, const std::optional<std::string>& key) {
    if (!key) return std::nullopt;
    return SpeakerPair{*key, speaker_label(f, *key)};
}

}  // namespace

void TalkingState::heard(const std::string& key, uint64_t start_ms, uint64_t end_ms) {
    if (!talking) {
        talking = key;
        return;
    }
    if (*talking == key) {
        candidate.reset();
        return;
    }
    if (!candidate || candidate->key != key || candidate->last_ms + kPauseInTurn < start_ms)
        candidate = Candidate{key, start_ms, end_ms};
    else
        candidate->last_ms = std::max(end_ms, candidate->last_ms);
    const uint64_t lasted = candidate->last_ms > candidate->since_ms ? candidate->last_ms - candidate->since_ms : 0;
    if (lasted < kTakeOver) return;
    talking_prev = std::exchange(talking, key);
    candidate.reset();
}

NameMap LiveFields::effective_names() const {
    NameMap out = voiced;
    for (const auto& [k, v] : names) out[k] = v;
    return out;
}

std::string speaker_label(const LiveFields& f, const std::string& key) {
    if (auto it = f.names.find(key); it != f.names.end() && !is_blank(it->second)) return it->second;
    if (auto it = f.voiced.find(key); it != f.voiced.end() && !is_blank(it->second)) return it->second;
    if (key == "me") return is_blank(f.user) ? "Me" : f.user;
    if (!key.empty() && key[0] == 's') return "Speaker " + key.substr(1);
    return key;
}

LiveUpdate update_with_names(const LiveFields& f, std::vector<uint64_t> remove, std::vector<LiveLine> upsert) {
    LiveUpdate u;
    u.remove = std::move(remove);
    u.upsert = std::move(upsert);
    u.talking = pair_of(f, f.talk.talking);
    u.talking_prev = pair_of(f, f.talk.talking_prev);
    u.names = f.effective_names();
    u.suggest = f.suggest;
    return u;
}

EchoIndex::EchoIndex(std::vector<capture::EchoSpan> spans) : spans_(std::move(spans)) {
    std::sort(spans_.begin(), spans_.end(), [](const capture::EchoSpan& a, const capture::EchoSpan& b) {
        return a.start_ms < b.start_ms;
    });
    for (const auto& s : spans_) longest_ = std::max(longest_, s.end_ms > s.start_ms ? s.end_ms - s.start_ms : 0);
}

uint64_t EchoIndex::covered(size_t from, uint64_t start_ms, uint64_t end_ms) const {
    uint64_t sum = 0;
    for (size_t i = from; i < spans_.size() && spans_[i].start_ms < end_ms; ++i) {
        const uint64_t lo = std::max(spans_[i].start_ms, start_ms);
        const uint64_t hi = std::min(spans_[i].end_ms, end_ms);
        if (hi > lo) sum += hi - lo;
    }
    return sum;
}

bool EchoIndex::is_echo(uint64_t start_ms, uint64_t end_ms) const {
    if (spans_.empty()) return false;
    const uint64_t end = std::max(end_ms, start_ms + 1);
    // A span reaching into [start, end) starts after start - longest.
    const uint64_t from = start_ms > longest_ ? start_ms - longest_ : 0;
    auto it = std::lower_bound(spans_.begin(), spans_.end(), from,
                               [](const capture::EchoSpan& s, uint64_t t) { return s.start_ms < t; });
    return covered(static_cast<size_t>(it - spans_.begin()), start_ms, end) * 2 >= end - start_ms;
}

bool EchoIndex::Sweep::is_echo(uint64_t start_ms, uint64_t end_ms) {
    const auto& spans = index_.spans_;
    if (spans.empty()) return false;
    const uint64_t end = std::max(end_ms, start_ms + 1);
    const uint64_t from = start_ms > index_.longest_ ? start_ms - index_.longest_ : 0;
    while (from_ < spans.size() && spans[from_].start_ms < from) ++from_;
    return index_.covered(from_, start_ms, end) * 2 >= end - start_ms;
}

std::pair<size_t, size_t> lines_reaching(std::span<const LiveLine> lines, uint64_t from, uint64_t to,
                                         uint64_t longest) {
    const uint64_t lo = from > longest ? from - longest : 0;
    auto by_start = [](const LiveLine& l, uint64_t t) { return l.start_ms < t; };
    const auto a = std::lower_bound(lines.begin(), lines.end(), lo, by_start);
    const auto b = std::lower_bound(a, lines.end(), to, by_start);
    return {static_cast<size_t>(a - lines.begin()), static_cast<size_t>(b - lines.begin())};
}

std::string nearby_other_text(std::span<const LiveLine> lines, uint64_t start_ms, uint64_t end_ms, uint64_t longest) {
    std::string out;
    const auto [a, b] = lines_reaching(lines, start_ms > kNear ? start_ms - kNear : 0, end_ms + kNear, longest);
    for (const auto& l : lines.subspan(a, b - a)) {
        if (is_me(l) || !near(l, start_ms, end_ms)) continue;
        if (!out.empty()) out += ' ';
        out += l.text;
    }
    return out;
}

bool word_echo(std::string_view mic_text, std::string_view other_text, bool short_line) {
    const auto mic = word_set(mic_text);
    if (mic.empty()) return false;
    const auto other = word_set(other_text);
    size_t found = 0;
    for (const auto& w : mic) found += other.count(w);
    if (mic.size() < 3) return short_line && found == mic.size();
    return found * 10 >= mic.size() * 7;
}

std::vector<uint64_t> echoed_mic_lines(std::span<const LiveLine> lines, const EchoIndex* echo, uint64_t start_ms,
                                       uint64_t end_ms, std::string_view group_text, bool short_line,
                                       uint64_t longest) {
    std::vector<uint64_t> out;
    std::optional<EchoIndex::Sweep> sweep;
    if (echo) sweep.emplace(*echo);
    // Without the audio test only the lines near the group can be echoes.
    const auto [a, b] = echo ? std::pair<size_t, size_t>{0, lines.size()}
                             : lines_reaching(lines, start_ms > kNear ? start_ms - kNear : 0, end_ms + kNear, longest);
    for (const auto& l : lines.subspan(a, b - a)) {
        if (!is_me(l)) continue;
        if (sweep && sweep->is_echo(l.start_ms, l.end_ms)) {
            out.push_back(l.id);
            continue;
        }
        if (!near(l, start_ms, end_ms)) continue;
        std::string other = nearby_other_text(lines, l.start_ms, l.end_ms, longest);
        other += ' ';
        other += group_text;
        if (word_echo(l.text, other, short_line)) out.push_back(l.id);
    }
    return out;
}

void merge_lines(const LiveTrack& track, HeardBatch batch) {
    if (!track.state) return;
    const int side = track.side == kThem ? kThem : kMic;
    LiveUpdate update;
    {
        auto g = track.state->live.lock();
        if (!g) return;
        LiveFields& f = **g;
        Changes ch;
        std::vector<std::string> said;

        // Interim text of this side is replaced.
        std::vector<uint64_t> interim = std::exchange(f.interim[static_cast<size_t>(side)], {});
        for (uint64_t id : interim) {
            // Interim lines are among the latest: look from the end.
            auto it = std::find_if(f.lines.rbegin(), f.lines.rend(), [&](const LiveLine& l) { return l.id == id; });
            if (it != f.lines.rend()) f.lines.erase(std::next(it).base());
        }
        ch.remove = interim;

        std::vector<Group> groups = group_pieces(f, side, batch.pieces);

        const std::shared_ptr<capture::CaptureStatus>& status = track.state->status;
        std::optional<EchoIndex> echo;
        if (status)
            if (auto spans = status->echo_spans.lock()) echo.emplace(**spans);
        const EchoIndex* spans = echo && !echo->empty() ? &*echo : nullptr;

        // Microphone lines the audio shows as the loudspeakers' sound.
        if (spans && !f.lines.empty()) {
            std::vector<uint64_t> ids;
            EchoIndex::Sweep sweep(*spans);
            // Only lines that reach into some span can be echoes; spans and lines both go by start.
            size_t next = 0;
            for (const auto& sp : spans->spans()) {
                auto [a, b] = lines_reaching(f.lines, sp.start_ms, sp.end_ms, f.longest_ms);
                for (size_t i = std::max(a, next); i < b; ++i) {
                    const LiveLine& l = f.lines[i];
                    if (is_me(l) && sweep.is_echo(l.start_ms, l.end_ms)) ids.push_back(l.id);
                }
                next = std::max(next, b);
            }
            take_back(f, ids, ch);
            if (!ids.empty()) said.push_back(fmt::format("{} mic line(s) taken back: the audio shows speaker echo", ids.size()));
        }

        for (const Group& gr : groups) {
            const bool short_line = f.taken_back > 1;
            if (side == kThem) {
                // Every microphone line left was found free of audio echo above (a batch of this
                // side adds none), so only the words are compared here.
                std::vector<uint64_t> ids =
                    echoed_mic_lines(f.lines, nullptr, gr.start_ms, gr.end_ms, gr.text, short_line, f.longest_ms);
                take_back(f, ids, ch);
                if (batch.final) said.push_back(fmt::format("other {} words: shown as {}", gr.pieces, gr.key));
                if (!ids.empty())
                    said.push_back(fmt::format("{} mic line(s) taken back: echo of this {} line", ids.size(), gr.key));
                f.talk.heard(gr.key, gr.start_ms, gr.end_ms);
                if (!batch.final || !extend_last(f, false, gr, ch)) add_line(f, side, gr, batch.final, ch);
                continue;
            }
            const bool echoed = (spans && spans->is_echo(gr.start_ms, gr.end_ms)) ||
                                word_echo(gr.text, nearby_other_text(f.lines, gr.start_ms, gr.end_ms, f.longest_ms),
                                          short_line);
            if (echoed) {
                if (batch.final) {
                    ++f.taken_back;
                    said.push_back(fmt::format("mic {} words: echo of an other-people line, not shown", gr.pieces));
                }
                continue;
            }
            if (!batch.final) {
                if (f.taken_back > 1) continue;
                f.talk.heard(gr.key, gr.start_ms, gr.end_ms);
                add_line(f, side, gr, false, ch);
                continue;
            }
            said.push_back(fmt::format("mic {} words: shown as the user", gr.pieces));
            f.talk.heard(gr.key, gr.start_ms, gr.end_ms);
            if (!extend_last(f, true, gr, ch)) add_line(f, side, gr, true, ch);
        }

        drop_gone_talkers(f);

        if (!said.empty()) {
            std::string levels;
            if (status)
                levels = fmt::format("mic {:.2f}, them {:.2f}", status->mic_level.load(), status->them_level.load());
            for (const auto& s : said) log::info(kTarget, fmt::format("live: {} (levels {})", s, levels));
        }

        update.remove = std::move(ch.remove);
        update.upsert = std::move(ch.upsert);
        update.talking = pair_of(f, f.talk.talking);
        update.talking_prev = pair_of(f, f.talk.talking_prev);
    }
    if ((update.remove.empty() && update.upsert.empty()) || !track.ui) return;
    track.ui->live_update(update);
}

}  // namespace mondrel::notes::live
