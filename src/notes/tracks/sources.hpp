#pragma once
// The audio of a meeting note as the transcription needs it. While (and right after) a meeting
// records, each channel lies in the note's spool folder as a raw 16 kHz mono 16-bit file:
// mic.pcm for the user's microphone, them.pcm for the other side. Once the note is ready only
// its Ogg Opus file is left (one channel per recorded track), and the spool files are made again
// from it when a transcript is redone.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "notes/note.hpp"
#include "voices/spans.hpp"

namespace mondrel::notes {

// A track with this many active 20 ms frames or fewer holds no speech worth sending or detecting.
inline constexpr size_t kMostQuietFrames = 24;

// The spool file of each channel the note recorded; a channel it did not record is absent.
struct TrackSources {
    std::optional<std::filesystem::path> mic;
    std::optional<std::filesystem::path> them;
    bool operator==(const TrackSources&) const = default;
};

// The spool folder of a note: the spool root joined with the id in decimal.
std::filesystem::path spool_folder(const std::filesystem::path& spool_root, int64_t note_id);

// The spool files of the channels the note wants (channels "mic": the microphone, "system": the
// other side, anything else: both). When one of them is not there as a regular file (a link or a
// folder does not count), they are all written again from the note's Ogg file (first channel
// mic.pcm, second them.pcm), creating the spool folder. Errors: the folder's or the decoder's
// text unchanged; "The audio was removed, so the transcript can't be redone" when neither the
// spool files nor the Ogg file are there.
Result<TrackSources> retranscribe_sources(const std::filesystem::path& spool_root, const Note& note);

// The upload copy of one channel: absent when the channel has no source; empty when it holds
// too little voice to be worth a request (at most 24 active 20 ms frames); otherwise a complete
// Ogg Opus file. The copy is written as `file_name` in the spool folder, read back and deleted;
// a silent channel costs neither. Errors: the encoder's text, or the read's (the file then stays).
Result<std::optional<std::string>> encode_spool(const std::filesystem::path& spool_folder,
                                                const std::optional<std::filesystem::path>& source,
                                                const std::string& file_name);

// The other side's samples (spool values times 2^-15), or none when they can't be had.
std::optional<std::vector<float>> load_note_audio(const std::filesystem::path& spool_root, const Note& note);

// The stretches in which the speaker `key` talks alone, as sample spans: its own lines minus
// every part that overlaps a line of another speaker. The user's own lines ("me") never cut: they
// come from the other track.
std::vector<voices::Span> speaker_spans(const std::vector<Segment>& lines, std::string_view key);

// A spool file as samples (each value times 2^-15; an odd last byte is ignored); empty when it
// can't be read.
std::vector<float> read_spool_samples(const std::filesystem::path& path);

// How many 320-sample frames of a spool file (the last may be shorter) have an RMS above 0.006
// (samples times 2^-15); 0 when it can't be read.
size_t active_frames(const std::filesystem::path& spool);

}  // namespace mondrel::notes
