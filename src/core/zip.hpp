#pragma once
// ZIP archives written in memory (libzip): the program's one ZIP writer, used by the Word export
// and the settings archive.
//
// Memory: the entries are read where they lie (never copied) and compressed one after another
// into the archive's buffer; the finished bytes are then handed over in one string. At the peak
// that is the entries plus the compressed archive twice, linear in the input.
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace mondrel::zip {

struct Entry {
    std::string name;        // UTF-8, folders separated by '/'
    std::string_view bytes;  // read while write() runs: the caller keeps them alive until it returns
};

// The entries of one archive in order, holding the bytes made for it (a text built on the way)
// and viewing bytes that outlive the writing (an image the caller has).
class Entries {
public:
    void add(std::string name, std::string bytes) {
        list_.push_back({std::move(name), owned_.emplace_back(std::move(bytes))});
    }
    void add_view(std::string name, std::string_view bytes) { list_.push_back({std::move(name), bytes}); }
    std::span<const Entry> list() const { return list_; }

private:
    std::deque<std::string> owned_;  // a deque: each text stays where its entry points
    std::vector<Entry> list_;
};

// An MS-DOS date and time as ZIP stores it (two-second steps, no time zone).
struct DosTime {
    uint16_t time = 0;
    uint16_t date = 0;
};
// 1980-01-01 00:00:00, the earliest a ZIP can say: a file written twice is then the same bytes.
inline constexpr DosTime kDosEpoch{0, (0 << 9) | (1 << 5) | 1};

struct Options {
    // DEFLATE level 1 (fastest) to 9 (smallest); 0 leaves it to libzip.
    uint32_t level = 0;
    // Every entry's date and time; none: the time of writing.
    std::optional<DosTime> time;
};

// The archive with the entries in the given order, each compressed with DEFLATE, names marked as
// UTF-8; an entry named like an earlier one replaces it in its place. No entries: an empty
// archive. On failure the error is libzip's text.
Result<std::string> write(std::span<const Entry> entries, const Options& options = {});

}  // namespace mondrel::zip
