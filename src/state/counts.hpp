#pragma once
// Usage-count bookkeeping that start-up needs: the install id, its check, the row counts of the
// program's databases and the one-time seeding of milestones passed before counting began.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace mondrel::settings {
struct Settings;
}

namespace mondrel::counts {

// A fresh install id: a version 4 UUID from the system's random source, lower-case and
// hyphenated (8-4-4-4-12).
std::string new_install_id();

// Whether the text has the install-id form: five groups of 8, 4, 4, 4 and 12 lower-case
// hexadecimal digits joined by hyphens. Capitals, braces and blanks fail.
bool is_valid_install_id(std::string_view id);

// The number of rows of `table` ("dictations" or "notes"; any other name counts 0) in the
// SQLite file, opened read-only. A missing or unopenable file, a missing table or any failure
// counts 0.
int64_t row_count(const std::filesystem::path& db, std::string_view table);

// Records the milestones an existing install had already passed: "setup_done" when onboarding
// is completed, "first_dictation" when history.db holds a dictation, "first_note" when notes.db
// holds a note (each only once), then sets milestones_seeded and logs
// "milestones: {} already passed" (target mondrel_lib::counts).
void seed_milestones(settings::Settings& s, const std::filesystem::path& data_dir);

}  // namespace mondrel::counts
