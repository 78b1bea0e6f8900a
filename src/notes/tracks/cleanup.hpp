#pragma once
// From two track results to one transcript. The microphone track loses the lines that were
// dictations into other applications (the dictation key still works while a meeting records,
// and history.db knows when) and the lines that were only the other side heard through the
// loudspeakers (echo, found by the level of both spool files or by the same words on the other
// track). Then both tracks merge into one time-ordered list of lines with speaker keys: "me" for
// the microphone, "s2", "s3", ... for the other voices ("s1", ... without a microphone track),
// with short consecutive lines of one speaker joined.
//
// Everything here degrades instead of failing: an unreadable history.db, an unparsable time or
// a missing spool file takes nothing out, and the lines are kept. Nothing here logs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/echo.hpp"
#include "core/sqlite.hpp"
#include "notes/note.hpp"
#include "notes/tracks/track.hpp"

namespace mondrel::notes {

// An RFC 3339 time as Unix milliseconds (seconds × 1000 plus the nanoseconds truncated to ms);
// none when the text is not such a time.
std::optional<int64_t> parse_time_ms(std::string_view text);

// A dictation's stretch in Unix milliseconds, end exclusive; signed, as it is worked out from
// stored numbers.
struct DictationSpan {
    int64_t start_ms = 0;
    int64_t end_ms = 0;
    bool operator==(const DictationSpan&) const = default;
};

// The dictations that may have reached the microphone of a meeting that started at `created_at`
// and ended at `meeting_end_ms` (Unix ms): each row of history.db's dictations from the meeting's
// day on, as the stretch from 1.5 s before its speech began to 0.5 s after its speech ended,
// kept when it reaches into the meeting. history.db is opened read-only on a connection of its
// own and never created. Empty on any failure: an unparsable `created_at`, a missing or
// unreadable file, a query that can't be prepared; a step that fails ends the rows read so far.
std::vector<DictationSpan> dictation_spans(const std::filesystem::path& history_db, std::string_view created_at,
                                           int64_t meeting_end_ms);

// The query behind dictation_spans; ?1 is the meeting's date ("YYYY-MM-DD", the first ten bytes
// of its created_at).
inline constexpr const char* kDictationQuery =
    "SELECT created_at, duration_ms, COALESCE(total_ms, 0) FROM dictations WHERE created_at >= ?1";

// One row of kDictationQuery as a span, before the meeting's window is applied: none when its
// columns are not a text and two integers or its time does not parse.
std::optional<DictationSpan> next_dictation_span(const sql::Stmt& row);

// The microphone lines left when every line at least half covered by dictation spans is taken
// out (`meeting_start_ms` in Unix ms shifts the spans to the recording's time base), and how
// many were taken out. A line of no length is never taken out.
struct Undictated {
    std::vector<TrackSegment> lines;
    size_t removed = 0;
};
Undictated drop_dictation_turns(std::vector<TrackSegment> mic_lines, const std::vector<DictationSpan>& spans,
                                int64_t meeting_start_ms);

// The loudness of a spool file (16 kHz mono 16-bit): one dB value per 10 ms (160 samples), never
// below −75. A last incomplete frame is left out; a read error ends the list; empty when the
// file can't be opened.
std::vector<float> level_envelope(const std::filesystem::path& spool);

// Where the microphone only carries the other side's sound, from the level of the note's two
// spool files (made again from its audio when needed). None when the note lacks either channel
// or its audio can't be had.
std::vector<audio::echo::Span> echo_spans(const std::filesystem::path& spool_root, const Note& note);

// The words of a text, lower-cased (full Unicode, root locale), each once, in byte order. A
// word is a longest run of letters and digits (Unicode's letters and numbers beyond ASCII);
// everything else separates words, an ill-formed byte too. long_words keeps the words of at
// least 3 bytes (as written, before lower-casing).
std::vector<std::string> long_words(std::string_view text);
std::vector<std::string> all_words(std::string_view text);

// The transcript of both tracks.
struct MergedTranscript {
    std::vector<Speaker> speakers;  // "me" first when there is a microphone track, then in order of appearance
    std::vector<Segment> lines;     // by start, then end; microphone lines first at equal times
    bool operator==(const MergedTranscript&) const = default;
};

// Merges the microphone result and the other side's result (either absent when its channel was
// not recorded; present and empty still counts for the numbering). Microphone lines that are
// echo are dropped: at least half covered by `echo` spans, or repeating a nearby other-side
// line (within 500 ms): 70 % of its words of 3 bytes or more, or, for a line with fewer such
// words and only when `echo` is not empty, every one of its words. The user's speaker keeps the
// name `previous` gave "me" when it is not blank, else takes `own_label`. Consecutive lines of
// one speaker less than 1.5 s apart are joined while the last one lasts at most 30 s and the
// two texts together stay below 280 bytes. Texts are made valid UTF-8.
MergedTranscript merge_tracks(const std::optional<std::vector<TrackSegment>>& mic,
                              const std::optional<std::vector<TrackSegment>>& other,
                              const std::vector<audio::echo::Span>& echo, const std::vector<Speaker>& previous,
                              std::string_view own_label);

}  // namespace mondrel::notes
