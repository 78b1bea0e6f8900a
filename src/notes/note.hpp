#pragma once
// The meeting note record, its parts, their compact JSON forms (the front end's note object and
// the notes.db column texts), the tolerant column readers, and the label, tag and names helpers.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace mondrel::notes {

struct Segment {
    uint64_t start_ms = 0;
    uint64_t end_ms = 0;
    std::string speaker;
    std::string text;
    std::optional<std::string> original;
    bool operator==(const Segment&) const = default;
};

struct Speaker {
    std::string key;
    uint32_t number = 0;
    std::string name;
    bool mic = false;
    std::string suggested;
    bool by_voice = false;
    bool operator==(const Speaker&) const = default;
};

struct Image {
    std::string file;
    uint64_t offset_ms = 0;
    std::string caption;
    std::string source;
    bool operator==(const Image&) const = default;
};

struct Typed {
    uint64_t offset_ms = 0;
    std::string text;
    std::string kind;
    bool operator==(const Typed&) const = default;
};

struct ActionItem {
    std::string task;
    std::string owner;
    std::string due;
    bool mine = false;
    bool operator==(const ActionItem&) const = default;
};

struct VoiceTag {
    std::string name;
    uint64_t start_ms = 0;
    uint64_t end_ms = 0;
    bool learn = true;
    bool operator==(const VoiceTag&) const = default;
};

struct Imported {
    std::string from;
    std::string at;
    std::string source_app;
    bool timed = false;
    bool operator==(const Imported&) const = default;
};

struct Span {
    uint64_t start_ms = 0;
    uint64_t end_ms = 0;
    bool operator==(const Span&) const = default;
};

struct Exclusion {
    std::string speaker;
    std::string name;
    bool whole = false;
    std::vector<Span> ranges;
    bool operator==(const Exclusion&) const = default;
};

struct Exclusions {
    std::vector<Exclusion> items;
    std::optional<std::string> notice;
    std::optional<std::string> pending;
    bool operator==(const Exclusions&) const = default;
};

// Keys in byte order, as the writer needs them.
using NamesMap = std::map<std::string, std::string>;

struct Note {
    int64_t id = 0;
    std::string created_at;
    uint64_t duration_ms = 0;
    std::string title;
    std::string title_source = "default";
    std::optional<std::string> meeting_title;
    std::optional<std::string> topic;
    uint8_t folder_style = 2;
    std::string folder;
    std::optional<std::string> audio_path;
    std::string status = "recording";
    std::optional<std::string> stage;
    std::optional<std::string> error;
    std::string source;
    std::optional<std::string> app;
    std::string channels;
    std::string template_id;  // JSON key and column "template"
    std::vector<Segment> segments;
    std::vector<Segment> left_out;
    Exclusions exclusions;
    bool summary_edited = false;
    std::vector<Speaker> speakers;
    std::vector<Image> images;
    std::vector<Typed> typed;
    std::vector<VoiceTag> voice_tags;
    std::optional<std::string> summary;
    NamesMap summary_names;
    std::vector<ActionItem> action_items;
    bool summary_stale = false;
    std::optional<std::string> suggested_tag;
    std::string stt;
    std::string llm;
    std::vector<std::string> tags;
    bool has_audio = false;
    std::optional<Imported> imported;
    bool operator==(const Note&) const = default;
};

struct NoteListItem {
    int64_t id = 0;
    std::string created_at;
    uint64_t duration_ms = 0;
    std::string title;
    std::string status;
    std::optional<std::string> stage;
    std::optional<std::string> error;
    std::string source;
    std::optional<std::string> app;
    std::string channels;
    std::vector<std::string> participants;
    uint64_t images = 0;
    std::vector<std::string> tags;
    std::optional<std::string> topic;
    std::string title_source;
    bool operator==(const NoteListItem&) const = default;
};

// ---- writing ----

// Appends `s` as a JSON string literal: quote and backslash escaped, \b \t \n \f \r, other
// controls as \u00xx (lower case), everything else raw UTF-8; ill-formed bytes become U+FFFD.
void append_json_string(std::string& out, std::string_view s);

std::string serialize_note(const Note& note);
std::string serialize_list_item(const std::vector<NoteListItem>& items);

// Column texts (compact JSON). Never fail.
std::string segments_json(const std::vector<Segment>& v);
std::string speakers_json(const std::vector<Speaker>& v);
std::string images_json(const std::vector<Image>& v);
std::string typed_json(const std::vector<Typed>& v);
std::string voice_tags_json(const std::vector<VoiceTag>& v);
std::string action_items_json(const std::vector<ActionItem>& v);
std::string exclusions_json(const Exclusions& v);
std::string imported_json(const Imported& v);
std::string summary_names_json(const NamesMap& v);
std::string strings_json(const std::vector<std::string>& v);

// ---- reading (tolerant: NULL or anything unreadable gives the empty value) ----

using OptText = std::optional<std::string>;
std::vector<Segment> read_segments(const OptText& text);
std::vector<Speaker> read_speakers(const OptText& text);
std::vector<Image> read_images(const OptText& text);
std::vector<Typed> read_typed(const OptText& text);
std::vector<VoiceTag> read_voice_tags(const OptText& text);
std::vector<ActionItem> read_action_items(const OptText& text);
Exclusions read_exclusions(const OptText& text);
std::optional<Imported> read_imported(const OptText& text);
NamesMap read_summary_names(const OptText& text);
std::vector<std::string> read_strings(const OptText& text);
// The number of elements of a JSON array of any values; 0 when unreadable.
uint64_t count_array(const OptText& text);

// ---- labels, tags, names ----

std::string speaker_label(const std::vector<Speaker>& speakers, std::string_view key);
// The labels of a note's speakers looked up once, for the loops over its lines: each key's label
// is speaker_label's (the first entry of a key wins; a key no speaker has is its own label).
// Holds views into `speakers`, which must outlive it unchanged.
class SpeakerLabels {
public:
    explicit SpeakerLabels(const std::vector<Speaker>& speakers);
    std::string of(std::string_view key) const;

private:
    std::unordered_map<std::string_view, std::string> labels_;
};
std::vector<std::string> participants(const Note& note);
// The user's own label: the first word of the trimmed profile name, else of the display name,
// else "Me". `display_name` is asked only when the profile name is blank.
std::string own_label(std::string_view profile_name, const std::function<std::string()>& display_name);
// The same, asking the platform for the user's display name.
std::string own_label(std::string_view profile_name);
std::optional<std::string> clean_tag(std::string_view text);

std::vector<std::pair<std::string, std::string>> changed_names(const NamesMap& names, const Note& note);
std::string apply_names_to_text(std::string_view text, const NamesMap& names, const Note& note);

}  // namespace mondrel::notes
