#pragma once
// Notes found in added folders as the rest of the program reads them: the ext_notes rows of
// search.db with their JSON columns, the text of one part of a note, and the own notes that were
// copied from such a note.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/sqlite.hpp"

namespace mondrel::search {

// One document of an external note. role: "summary", "transcript", "notes" or "doc".
struct FileRef {
    std::string role;
    std::filesystem::path path;
    bool operator==(const FileRef&) const = default;
};

// One action item of an external note.
struct Action {
    std::string task;
    std::string owner;
    std::string due;
    bool done = false;
    bool operator==(const Action&) const = default;
};

struct ExtNote {
    int64_t id = 0;
    std::string title;
    std::string created_at;
    std::string badge;
    std::vector<std::string> people;
    std::vector<std::string> tags;
    std::string dir;
    std::vector<FileRef> files;
    std::optional<std::filesystem::path> audio;
    std::vector<Action> actions;
    std::string root;
};

// An own note made by copying an external note, and where it was copied from.
struct CopiedSource {
    int64_t note_id = 0;
    std::string from;
    bool operator==(const CopiedSource&) const = default;
};

namespace folders {

// JSON column forms (compact, declared key order).
std::string serialize_strings(const std::vector<std::string>& items);
std::string serialize_files(const std::vector<FileRef>& files);
std::string serialize_actions(const std::vector<Action>& actions);
// Lenient readers: a column that doesn't decode reads as an empty list.
std::vector<std::string> parse_strings(std::string_view json);
std::vector<FileRef> parse_files(std::string_view json);
std::vector<Action> parse_actions(std::string_view json);

// Every external note, newest first.
Result<std::vector<ExtNote>> list_ext_notes();
// One external note, or none when no row has the id.
Result<std::optional<ExtNote>> get_ext_note(int64_t id);
// The body of the note's file for a part ("summary", "transcript", "notes"), front matter removed.
std::optional<std::string> ext_note_text(const std::vector<FileRef>& files, std::string_view part);
// Writes "actions" into a reply object being built.
void ext_note_actions(nlohmann::ordered_json& reply, const std::vector<Action>& actions);
// The own notes (from notes.db) that carry an import record, with the record's origin.
std::vector<CopiedSource> copied_notes(sql::Db& notes_db);

}  // namespace folders

// The people of all external notes without repeats (ASCII case ignored; the newest form wins).
std::vector<std::string> folder_people();

}  // namespace mondrel::search
