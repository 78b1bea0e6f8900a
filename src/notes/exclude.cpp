#include "notes/exclude.hpp"

#include <algorithm>
#include <functional>

#include "core/log.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "notes/edit.hpp"

namespace mondrel::notes::exclude {

namespace {

constexpr const char* kTarget = "mondrel_lib::notes";

bool before_or_same(const Segment& a, const Segment& b) {
    return std::pair(a.start_ms, a.end_ms) <= std::pair(b.start_ms, b.end_ms);
}

// Puts a line after every line whose (start, end) is the same or earlier.
void insert_in_order(std::vector<Segment>& lines, Segment line) {
    auto it = std::find_if(lines.begin(), lines.end(), [&](const Segment& l) { return !before_or_same(l, line); });
    lines.insert(it, std::move(line));
}

bool earlier(const Segment& a, const Segment& b) {
    return std::pair(a.start_ms, a.end_ms) < std::pair(b.start_ms, b.end_ms);
}

// Puts each of `moved`, in its order, after every line whose (start, end) is the same or earlier,
// exactly as inserting them one by one does. A transcript in time order takes them in one merge:
// a speaker's thousands of lines moved one insert at a time cost the square of their number.
void insert_all_in_order(std::vector<Segment>& lines, std::vector<Segment> moved) {
    if (moved.empty()) return;
    if (!std::is_sorted(lines.begin(), lines.end(), earlier)) {
        for (auto& l : moved) insert_in_order(lines, std::move(l));
        return;
    }
    // Into lines in order each insert lands after its equals, so the moved lines keep their own
    // order among equals: a stable sort of them, then a merge that puts the lines already there first.
    std::stable_sort(moved.begin(), moved.end(), earlier);
    std::vector<Segment> out;
    out.reserve(lines.size() + moved.size());
    std::merge(std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()),
               std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()), std::back_inserter(out),
               earlier);
    lines = std::move(out);
}

std::vector<Span> spans_of(const std::vector<Segment>& lines) {
    std::vector<Span> out;
    out.reserve(lines.size());
    for (const auto& l : lines) out.push_back(Span{l.start_ms, l.end_ms});
    return out;
}

bool own_side(const Note& note, std::string_view key) {
    if (key == "me") return true;
    for (const auto& s : note.speakers)
        if (s.key == key) return s.mic;
    return false;
}

}  // namespace

Exclusion& exclusion_for(Note& note, std::string_view key, bool whole) {
    for (auto& x : note.exclusions.items)
        if (x.speaker == key) return x;
    Exclusion x;
    x.speaker = std::string(key);
    x.name = speaker_label(note.speakers, key);
    x.whole = whole;
    note.exclusions.items.push_back(std::move(x));
    return note.exclusions.items.back();
}

void merge_spans(std::vector<Span>& spans, uint64_t start, uint64_t end) { merge_spans(spans, {Span{start, end}}); }

void merge_spans(std::vector<Span>& spans, const std::vector<Span>& more) {
    // All at once: one sort for any number of spans. The joined ranges are the same in any order
    // the spans come.
    spans.insert(spans.end(), more.begin(), more.end());
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return std::pair(a.start_ms, a.end_ms) < std::pair(b.start_ms, b.end_ms); });
    std::vector<Span> out;
    for (const auto& s : spans) {
        if (!out.empty() && s.start_ms <= out.back().end_ms) out.back().end_ms = std::max(out.back().end_ms, s.end_ms);
        else out.push_back(s);
    }
    spans = std::move(out);
}

Result<size_t> leave_out_speaker(Note& note, std::string_view key) {
    const Speaker* sp = nullptr;
    for (const auto& s : note.speakers)
        if (s.key == key) {
            sp = &s;
            break;
        }
    if (!sp) return Error(kNotInNote);
    if (sp->mic || key == "me") return Error(kOwnSideWhole);
    std::vector<Segment> taken, kept;
    for (auto& l : note.segments) (l.speaker == key ? taken : kept).push_back(std::move(l));
    note.segments = std::move(kept);
    if (taken.empty()) return size_t{0};
    Exclusion& x = exclusion_for(note, key, true);
    x.whole = true;
    merge_spans(x.ranges, spans_of(taken));
    size_t n = taken.size();
    insert_all_in_order(note.left_out, std::move(taken));
    return n;
}

size_t leave_out_lines(Note& note, size_t index, bool following) {
    if (index >= note.segments.size()) return 0;
    std::string key = note.segments[index].speaker;
    size_t end = index + 1;
    if (following)
        while (end < note.segments.size() && note.segments[end].speaker == key) ++end;
    std::vector<Segment> taken(std::make_move_iterator(note.segments.begin() + static_cast<std::ptrdiff_t>(index)),
                               std::make_move_iterator(note.segments.begin() + static_cast<std::ptrdiff_t>(end)));
    note.segments.erase(note.segments.begin() + static_cast<std::ptrdiff_t>(index),
                        note.segments.begin() + static_cast<std::ptrdiff_t>(end));
    bool own = own_side(note, key);
    Exclusion& x = exclusion_for(note, key, false);
    merge_spans(x.ranges, spans_of(taken));
    if (!own && std::none_of(note.segments.begin(), note.segments.end(), [&](const Segment& l) { return l.speaker == key; }))
        x.whole = true;
    size_t n = taken.size();
    insert_all_in_order(note.left_out, std::move(taken));
    return n;
}

size_t include_speaker_again(Note& note, std::string_view key) {
    std::vector<Segment> back, kept;
    for (auto& l : note.left_out) (l.speaker == key ? back : kept).push_back(std::move(l));
    note.left_out = std::move(kept);
    size_t n = back.size();
    insert_all_in_order(note.segments, std::move(back));
    std::erase_if(note.exclusions.items, [&](const Exclusion& x) { return x.speaker == key; });
    return n;
}

size_t include_line_again(Note& note, size_t index) {
    if (index >= note.left_out.size()) return 0;
    Segment line = std::move(note.left_out[index]);
    note.left_out.erase(note.left_out.begin() + static_cast<std::ptrdiff_t>(index));
    std::string key = line.speaker;
    uint64_t s = line.start_ms, e = line.end_ms;
    insert_in_order(note.segments, std::move(line));
    auto it = std::find_if(note.exclusions.items.begin(), note.exclusions.items.end(),
                           [&](const Exclusion& x) { return x.speaker == key; });
    if (it != note.exclusions.items.end()) {
        std::vector<Span> out;
        for (const auto& r : it->ranges) {
            if (r.start_ms < e && r.end_ms > s) {
                if (r.start_ms < s) out.push_back(Span{r.start_ms, s});
                if (r.end_ms > e) out.push_back(Span{e, r.end_ms});
            } else {
                out.push_back(r);
            }
        }
        it->ranges = std::move(out);
        it->whole = false;
        bool still = std::any_of(note.left_out.begin(), note.left_out.end(), [&](const Segment& l) { return l.speaker == key; });
        if (it->ranges.empty() || !still) note.exclusions.items.erase(it);
    }
    return 1;
}

bool set_pending(Note& note, std::string_view kind, bool summaries_available) {
    if (!note.summary) {
        note.exclusions.pending.reset();
        return false;
    }
    bool excluded = (note.exclusions.pending == "excluded" && !note.exclusions.items.empty()) || kind == "excluded";
    note.exclusions.pending = excluded ? "excluded" : "included";
    if (!summaries_available || note.summary_edited) {
        note.summary_stale = true;
        return false;
    }
    note.status = "processing";
    note.stage = "summarizing";
    note.error.reset();
    return true;
}

namespace {

// The checks shared by leaving out and including again: a note that exists and is finished.
Result<Note> fetch_finished(NotesEngine& engine, int64_t id) {
    auto note = get_note(*engine.core, id);
    if (!note) return Error(kNoteNotFound);
    if (note->status == "recording" || note->status == "processing") return Error(kWaitUntilReady);
    return std::move(*note);
}

// Queues the summary redo (when asked), then refreshes the outbox and wakes the search index.
void after_change(NotesEngine& engine, const Note& note, bool redo) {
    if (redo) {
        uint64_t gen = bump_summary_generation(engine, note.id);
        if (engine.services.queue_note)
            engine.services.queue_note(NoteJob{NoteJob::Kind::RedoSummary, note.id, note.template_id, gen});
    }
    if (engine.services.refresh_outbox) engine.services.refresh_outbox(note.id);
    if (engine.services.ui) engine.services.ui->poke_search();
}

Result<Note> finish(EditResult r) {
    TRY(auto saved, std::move(r));
    if (!saved) return Error(kNoteNotFound);
    return std::move(*saved);
}

struct Changed {
    Note note;
    size_t moved = 0;
    bool redo = false;  // the summary is to be written again
};

// The run leaving out and including again share: the change is tried on a copy of the finished
// note first (no line moved: `nothing`), then saved with an undo copy and the summary marked.
Result<Changed> change_lines(NotesEngine& engine, int64_t id, Note fetched, std::string_view kind, const char* nothing,
                             const std::function<Result<size_t>(Note&)>& apply) {
    TRY(size_t moved, apply(fetched));
    if (moved == 0) return Error(nothing);
    settings::Settings settings = engine.settings();
    bool available = engine.summaries_available(settings);
    PendingUndo undo(engine, id);
    bool redo = false;
    TRY(Note saved, finish(edit_note(engine, id, [&](Note& n) {
        (void)apply(n);
        redo = set_pending(n, kind, available);
    })));
    undo.keep();
    return Changed{std::move(saved), moved, redo};
}

// The name of a speaker named by voice, for the voice's history.
std::optional<std::string> voice_name_of(const Note& note, const std::string& key) {
    for (const auto& s : note.speakers) {
        if (s.key != key) continue;
        std::string name = text::trim(s.name);
        if (s.by_voice && !name.empty()) return name;
        break;
    }
    return std::nullopt;
}

}  // namespace

Result<Note> leave_out(NotesEngine& engine, int64_t id, const std::optional<std::string>& key,
                       std::optional<uint64_t> index, std::optional<bool> following) {
    if (!key && !index) return Error(kNothingToLeaveOut);
    TRY(Note fetched, fetch_finished(engine, id));
    std::optional<std::string> voice_name = key ? voice_name_of(fetched, *key) : std::nullopt;
    bool follow = following.value_or(false);
    TRY(Changed done, change_lines(engine, id, std::move(fetched), "excluded", kNothingLeftOut, [&](Note& n) -> Result<size_t> {
        if (key) return leave_out_speaker(n, *key);
        return leave_out_lines(n, static_cast<size_t>(*index), follow);
    }));
    log::info(kTarget, "note " + std::to_string(id) + ": " + std::to_string(done.moved) + " lines left out of the note (" +
                           (key ? "a whole speaker" : "lines") + ")");
    if (voice_name) add_voice_event(engine, *voice_name);
    after_change(engine, done.note, done.redo);
    return std::move(done.note);
}

Result<Note> include_again(NotesEngine& engine, int64_t id, const std::optional<std::string>& key,
                           std::optional<uint64_t> index) {
    if (!key && !index) return Error(kNothingToInclude);
    TRY(Note fetched, fetch_finished(engine, id));
    TRY(Changed done, change_lines(engine, id, std::move(fetched), "included", kNothingIncluded, [&](Note& n) -> Result<size_t> {
        if (key) return include_speaker_again(n, *key);
        return include_line_again(n, static_cast<size_t>(*index));
    }));
    log::info(kTarget, "note " + std::to_string(id) + ": " + std::to_string(done.moved) + " lines are part of the meeting again");
    after_change(engine, done.note, done.redo);
    return std::move(done.note);
}

Result<std::optional<Note>> notice_read(NotesEngine& engine, int64_t id) {
    return edit_note(engine, id, [](Note& n) { n.exclusions.notice.reset(); });
}

void add_voice_event(NotesEngine& engine, const std::string& name) {
    auto voices = engine.services.voices;
    if (!voices) return;
    std::string day = voices->today_label();
    if (!voices->ready()) return;
    auto person = voices->find_person(name);
    if (!person) return;
    (void)voices->add_event(*person, "excluded", "Excluded from a note on " + day);
}

// ---------------------------------------------------------------- marker lines

const char* const kMarkerPattern =
    "^\\*\\[Not part of the meeting \xC2\xB7 (\\d+(?::\\d{2}){1,2})(?:[\xE2\x80\x93-](\\d+(?::\\d{2}){1,2}))?\\]\\*$";

namespace {
const Regex& marker_regex() {
    static const Regex re(kMarkerPattern, RegexOptions{.unicode_classes = false});  // built once, on first use
    return re;
}
}  // namespace

std::optional<Marker> match_marker(std::string_view line) {
    if (!text::is_utf8(line)) return std::nullopt;
    auto found = marker_regex().match(line);
    if (!found) return std::nullopt;
    Marker m;
    m.start = std::string((*found)[1]);
    if (found->has(2)) m.end = std::string((*found)[2]);
    return m;
}

}  // namespace mondrel::notes::exclude
