#include "state/counts.hpp"

#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "core/log.hpp"
#include "core/sqlite.hpp"
#include "settings/settings.hpp"

namespace mondrel::counts {

namespace {

constexpr const char* kLogTarget = "mondrel_lib::counts";

void random_bytes(uint8_t* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::getrandom(out + got, n - got, 0);
        if (r > 0) {
            got += static_cast<size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        break;
    }
    if (got == n) return;
    // The kernel call is missing: the library's non-deterministic source stands in.
    std::random_device rd;
    for (; got < n; ++got) out[got] = static_cast<uint8_t>(rd());
}

void add_once(std::vector<std::string>& list, const char* name) {
    if (std::find(list.begin(), list.end(), name) == list.end()) list.emplace_back(name);
}

}  // namespace

std::string new_install_id() {
    uint8_t b[16];
    random_bytes(b, sizeof b);
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static const char* const hex = "0123456789abcdef";
    std::string digits;
    digits.reserve(32);
    for (uint8_t x : b) {
        digits += hex[x >> 4];
        digits += hex[x & 0x0F];
    }
    return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" +
           digits.substr(16, 4) + "-" + digits.substr(20, 12);
}

bool is_valid_install_id(std::string_view id) {
    static constexpr size_t kLengths[] = {8, 4, 4, 4, 12};
    size_t piece = 0, len = 0;
    for (char c : id) {
        if (c == '-') {
            if (piece >= 4 || len != kLengths[piece]) return false;
            ++piece;
            len = 0;
            continue;
        }
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
        ++len;
    }
    return piece == 4 && len == kLengths[4];
}

void seed_milestones(settings::Settings& s, const std::filesystem::path& data_dir) {
    auto& sent = s.privacy.milestones_sent;
    if (s.onboarding.completed) add_once(sent, "setup_done");
    if (row_count(data_dir / "history.db", "dictations") > 0) add_once(sent, "first_dictation");
    if (row_count(data_dir / "notes.db", "notes") > 0) add_once(sent, "first_note");
    s.privacy.milestones_seeded = true;
    log::info(kLogTarget, "milestones: " + std::to_string(sent.size()) + " already passed");
}

int64_t row_count(const std::filesystem::path& db, std::string_view table) {
    // A table name can't be bound as a parameter: only these fixed statements are ever run.
    const char* sql = nullptr;
    if (table == "dictations") sql = "SELECT COUNT(*) FROM dictations";
    else if (table == "notes") sql = "SELECT COUNT(*) FROM notes";
    else return 0;

    struct stat st;
    if (::stat(db.c_str(), &st) != 0) return 0;

    sql::OpenOptions opts;
    opts.create = false;
    opts.read_only = true;
    opts.wal = false;
    opts.foreign_keys = false;
    auto conn = sql::Db::open(db, opts);
    if (!conn) return 0;
    auto stmt = (*conn)->prepare(sql);
    if (!stmt) return 0;
    auto row = stmt->step();
    if (!row || !*row) return 0;
    if (stmt->type(0) != sql::Type::Integer) return 0;
    return stmt->i64(0);
}

}  // namespace mondrel::counts
