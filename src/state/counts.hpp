#pragma once
// Row counts of the program's databases, for seeding the usage milestones.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace mondrel::counts {

// The number of rows of `table` ("dictations" or "notes"; any other name counts 0) in the
// SQLite file, opened read-only. A missing or unopenable file, a missing table or any failure
// counts 0.
int64_t row_count(const std::filesystem::path& db, std::string_view table);

}  // namespace mondrel::counts
