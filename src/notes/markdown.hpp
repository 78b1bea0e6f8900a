#pragma once
// The Markdown files of a note folder: summary.md, transcript.md, notes.md and the original
// transcript, with the small texts they share (clock and duration texts, the meta line, YAML
// values, image links).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notes/note.hpp"

namespace mondrel::notes::files {

// A note template as the files need it: its id and display name.
struct TemplateName {
    std::string id;
    std::string name;
};
using Templates = std::vector<TemplateName>;

// Date and time parts of created_at as written there (its own offset).
struct LocalStamp {
    int year, month, day, hour, minute;
};
std::optional<LocalStamp> parse_created_at(std::string_view created_at);

std::string clock_text(uint64_t ms);
std::string duration_text(uint64_t ms);
std::string meta_line(const Note& note);
std::string yaml_string(std::string_view s);
std::string yaml_list(const std::vector<std::string>& items);
std::string url_escape(std::string_view s);
std::string image_label(const Image& image);
std::string image_embed(const Image& image);
std::string front_matter(const Note& note, const Templates& templates);
std::string title_block(const Note& note);
std::string rewrite_snip_links(std::string_view summary, const std::vector<Image>& images);
std::string render_summary(const Note& note, const Templates& templates);
std::string render_transcript(const Note& note, const Templates& templates);
std::optional<std::string> render_notes(const Note& note);
// The transcript with every edited line in its recognised wording.
std::string render_original_transcript(const Note& note, const Templates& templates);

// Whether `summary` has a ticked line ("- [x]" or "- [X]" after leading white space) holding the
// task's key: its first 40 characters, trimmed.
bool is_ticked_off(std::string_view summary, const std::string& task);
// `rendered` with the action items that `on_disk` (the summary.md a user may have ticked in an
// editor) has ticked off ticked again: every unticked line ("- [ ]") holding such an item's key
// becomes "- [x]". Nothing else of `on_disk` is kept.
std::string keep_ticks(const std::string& rendered, std::string_view on_disk, const std::vector<ActionItem>& items);

}  // namespace mondrel::notes::files
