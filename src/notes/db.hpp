#pragma once
// notes.db: the schema in its eight versions and the routine every component opens it with.
#include <filesystem>
#include <memory>

#include "core/sqlite.hpp"

namespace mondrel::notes {

inline constexpr int kNotesSchemaVersion = 8;

// Opens or creates the database at `path` (creating its folder), sets WAL and foreign keys,
// and migrates it to the current version. Each migration script runs in one transaction, so a
// script that fails leaves the schema and the version as they were.
sql::DbResult<std::unique_ptr<sql::Db>> open_notes_db(const std::filesystem::path& path);

}  // namespace mondrel::notes
