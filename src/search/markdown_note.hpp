#pragma once
// Reading one note that another note taker left in an added folder (a folder of role files or a
// single Markdown document): its title, creation time, passages, action items, people and tags.
// A pure reading step: no database, no settings, no shared state beyond compiled patterns.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/ext_notes.hpp"
#include "search/passages.hpp"
#include "core/regex.hpp"

namespace mondrel::search::folders {

struct MarkdownNote {
    std::string title;
    std::string created_at;
    std::vector<std::string> people;
    std::vector<std::string> tags;
    std::vector<Passage> passages;
    std::vector<Action> actions;
    std::optional<std::string> source;
};

// Reads the note's files (in the walk's order). Never fails; unreadable files are left out.
MarkdownNote read_markdown_note(const std::filesystem::path& folder, const std::vector<FileRef>& files);

// The front matter of one file as lower-cased keys and unquoted values.
std::map<std::string, std::string> front_matter_map(std::string_view text);
// Local wall time → RFC 3339 with the local offset; none when not a real date and time.
std::optional<std::string> local_timestamp(int year, int month, int day, int hour, int minute, int second);
std::vector<std::string> split_list_value(std::string_view value);
void add_person(std::vector<std::string>& people, std::string_view name);
std::string clean_item_text(std::string_view text);
std::string capitalize_first(std::string_view text);
// The action items of one file's body.
std::vector<Action> action_items(std::string_view text);

const Regex& dated_name_regex();
const Regex& date_value_regex();
const Regex& action_heading_regex();
const Regex& bold_label_regex();
const Regex& will_owner_regex();
const Regex& paren_owner_regex();
const Regex& generic_speaker_regex();

}  // namespace mondrel::search::folders
