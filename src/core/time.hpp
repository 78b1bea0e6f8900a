#pragma once
// RFC 3339 time stamps and calendar helpers (UTC).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mondrel::timefmt {

using SystemPoint = std::chrono::system_clock::time_point;

enum class Frac { None, Millis, Micros, Nanos, Auto };

// "2026-12-16T21:48:21Z"; with Frac, the fraction of a second; Auto writes 0, 3, 6 or 9 digits,
// as few as hold the value. `utc_suffix_z` false writes "+00:00".
std::string rfc3339(SystemPoint t, Frac frac = Frac::None, bool utc_suffix_z = true);
// Parses an RFC 3339 stamp with any offset; nullopt when malformed.
std::optional<SystemPoint> parse_rfc3339(std::string_view s);
// The same, as seconds since 1970 and nanoseconds: covers every year 0000..9999, beyond the
// range of SystemPoint.
struct UnixTime { int64_t secs; int64_t nanos; };
std::optional<UnixTime> parse_rfc3339_unix(std::string_view s);

// The moment in the computer's local UTC offset: RFC 3339 with seconds, the fraction of a
// second only when not zero (trailing zeros removed), "Z" for a zero offset, else "+hh:mm".
// nullopt when the local year falls outside 0..9999.
std::optional<std::string> rfc3339_local(UnixTime t);
std::optional<std::string> rfc3339_local(SystemPoint t);

// Seconds since 1970 (may be negative before it).
int64_t unix_seconds(SystemPoint t);
// "YYYY-MM-DD_HH-MM-SS" in UTC.
std::string compact_utc(SystemPoint t);
// Civil date of a day number counted from 1970-01-01.
struct Civil { int64_t y; unsigned m, d; };
Civil civil_from_days(int64_t days);
int64_t days_from_civil(int64_t y, unsigned m, unsigned d);

}  // namespace mondrel::timefmt
