#pragma once
// The shared JSON layer over nlohmann::json.
//  - parse(): strict by default (a repeated key in one object is an error); last-wins on request.
//    Nesting deeper than kMaxDepth is refused ("recursion limit exceeded at line 1 column 513"),
//    so code that walks a parsed value (copies, writers, comparisons) never recurses deeper.
//  - describe()/expect_*(): typed reads with the error texts the settings file and the commands
//    show ("invalid type: floating point `1.0`, expected u32").
//  - write(): the writer every file and message uses: key order as stored (ordered_json keeps
//    declared order, json keeps byte order), shortest float form with ".0" for whole numbers,
//    non-finite numbers as null, 2-space pretty form or compact form.
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace mondrel::json {

using Json = nlohmann::json;           // objects in byte order of keys
using OJson = nlohmann::ordered_json;  // objects in insertion order

enum class Duplicates { Reject, LastWins };

// The deepest nesting of arrays and objects the reader accepts.
inline constexpr size_t kMaxDepth = 512;

struct ParseError {
    std::string message;  // "duplicate key `a` at line 1 column 12", "syntax error ... at line 1 column 3"
    size_t line = 0;
    size_t column = 0;
};

Result<Json, ParseError> parse(std::string_view text, Duplicates dup = Duplicates::Reject);
Result<OJson, ParseError> parse_ordered(std::string_view text, Duplicates dup = Duplicates::Reject);

// 1-based line and column of a byte offset.
std::pair<size_t, size_t> line_col(std::string_view text, size_t byte_offset);

// Shortest round-trip decimal texts: 0.05 -> "0.05", 1.0 -> "1.0", 1e39 -> "1e39".
std::string format_f64(double v);
std::string format_f32(float v);
// The double that writes as format_f32(v): keeps 0.05f as 0.05 in a JSON tree.
double f32_as_json(float v);

// Writers. indent < 0: compact; otherwise pretty with that many spaces (no final newline).
std::string write(const Json& v, int indent = -1);
std::string write(const OJson& v, int indent = -1);

// How a value is named in type errors: "integer `5`", "floating point `1.5`", "string \"x\"",
// "boolean `true`", "null", "map", "sequence".
std::string describe(const Json& v);
std::string describe(const OJson& v);

// Typed reads. `expected` names the type in the message ("u32", "a string", ...).
Result<uint64_t> expect_uint(const Json& v, uint64_t max, std::string_view expected);
Result<int64_t> expect_int(const Json& v, int64_t min, int64_t max, std::string_view expected);
Result<double> expect_f64(const Json& v);
Result<float> expect_f32(const Json& v);  // finite values beyond the f32 range are refused
Result<bool> expect_bool(const Json& v);
Result<std::string> expect_string(const Json& v);

template <class T>
Result<T> expect_unsigned(const Json& v, std::string_view name) {
    auto r = expect_uint(v, std::numeric_limits<T>::max(), name);
    if (!r) return std::move(r).error();
    return static_cast<T>(*r);
}
template <class T>
Result<T> expect_signed(const Json& v, std::string_view name) {
    auto r = expect_int(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), name);
    if (!r) return std::move(r).error();
    return static_cast<T>(*r);
}
inline Result<uint32_t> expect_u32(const Json& v) { return expect_unsigned<uint32_t>(v, "u32"); }
inline Result<uint64_t> expect_u64(const Json& v) { return expect_unsigned<uint64_t>(v, "u64"); }
inline Result<int64_t> expect_i64(const Json& v) { return expect_signed<int64_t>(v, "i64"); }

}  // namespace mondrel::json
