#include "core/json.hpp"

#include <charconv>
#include <cmath>
#include <set>
#include <stdexcept>
#include <vector>

namespace mondrel::json {

namespace {

struct DuplicateKey : std::runtime_error {
    explicit DuplicateKey(std::string k) : std::runtime_error("duplicate"), key(std::move(k)) {}
    std::string key;
};

struct TooDeep : std::runtime_error {
    TooDeep() : std::runtime_error("too deep") {}
};

// Byte offset of the bracket that opens level `kMaxDepth + 1`, outside strings.
size_t too_deep_offset(std::string_view text) {
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) return i;
        } else if (c == ']' || c == '}') {
            if (depth > 0) --depth;
        }
    }
    return text.size();
}

// Byte offset of the end of the most recent key event: nlohmann reports no position to the
// callback, so duplicates are located by searching the key text from the last position.
template <class J>
Result<J, ParseError> parse_impl(std::string_view text, Duplicates dup) {
    std::vector<std::set<std::string>> stack;
    size_t search_from = 0;
    size_t dup_pos = 0;
    typename J::parser_callback_t cb = [&](int depth, nlohmann::detail::parse_event_t ev, J& parsed) -> bool {
        using E = nlohmann::detail::parse_event_t;
        // `depth` counts the containers around this one.
        if ((ev == E::object_start || ev == E::array_start) && depth >= static_cast<int>(kMaxDepth)) throw TooDeep();
        if (dup == Duplicates::LastWins) return true;
        switch (ev) {
            case E::object_start: stack.emplace_back(); break;
            case E::object_end: if (!stack.empty()) stack.pop_back(); break;
            case E::key: {
                const std::string& k = parsed.template get_ref<const std::string&>();
                if (!stack.empty() && !stack.back().insert(k).second) {
                    std::string quoted = J(k).dump(-1, ' ', false, J::error_handler_t::replace);
                    size_t at = text.find(quoted, search_from);
                    dup_pos = at == std::string_view::npos ? text.size() : at + quoted.size();
                    throw DuplicateKey(k);
                }
                std::string quoted = J(k).dump(-1, ' ', false, J::error_handler_t::replace);
                size_t at = text.find(quoted, search_from);
                if (at != std::string_view::npos) search_from = at + quoted.size();
                break;
            }
            default: break;
        }
        return true;
    };
    try {
        return J::parse(text.begin(), text.end(), cb, true, false);
    } catch (const DuplicateKey& d) {
        auto [l, c] = line_col(text, dup_pos);
        return ParseError{"duplicate key `" + d.key + "` at line " + std::to_string(l) + " column " + std::to_string(c), l, c};
    } catch (const TooDeep&) {
        auto [l, c] = line_col(text, too_deep_offset(text));
        return ParseError{"recursion limit exceeded at line " + std::to_string(l) + " column " + std::to_string(c), l, c};
    } catch (const nlohmann::json::parse_error& e) {
        size_t pos = e.byte > 0 ? e.byte - 1 : 0;
        auto [l, c] = line_col(text, pos);
        std::string what = e.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing value - ..."
        auto colon = what.find(": ", what.find("column"));
        std::string detail = colon == std::string::npos ? what : what.substr(colon + 2);
        return ParseError{detail + " at line " + std::to_string(l) + " column " + std::to_string(c), l, c};
    } catch (const std::exception& e) {
        return ParseError{e.what(), 0, 0};
    }
}

// Lays out shortest digits the way serde/ryu does.
std::string layout(bool neg, std::string digits, int exp10 /* value = digits * 10^exp10 */, int max_plain, int min_neg) {
    int length = static_cast<int>(digits.size());
    int k = exp10;
    int kk = length + k;
    std::string out = neg ? "-" : "";
    if (0 <= k && kk <= max_plain) {
        out += digits;
        out.append(static_cast<size_t>(k), '0');
        out += ".0";
    } else if (0 < kk && kk <= max_plain) {
        out += digits.substr(0, static_cast<size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<size_t>(kk));
    } else if (min_neg < kk && kk <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-kk), '0');
        out += digits;
    } else if (length == 1) {
        out += digits;
        out += 'e';
        out += std::to_string(kk - 1);
    } else {
        out += digits.substr(0, 1);
        out += '.';
        out += digits.substr(1);
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

template <class F>
std::string shortest(F v, int max_plain, int min_neg) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    bool neg = s[0] == '-';
    if (neg) s.erase(0, 1);
    auto e = s.find('e');
    int exp = std::stoi(s.substr(e + 1));
    std::string mant = s.substr(0, e);
    std::string digits;
    for (char c : mant)
        if (c != '.') digits += c;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    int exp10 = exp - static_cast<int>(digits.size()) + 1;
    return layout(neg, digits, exp10, max_plain, min_neg);
}

template <class J>
void write_string(std::string& out, const std::string& s) {
    out += J(s).dump(-1, ' ', false, J::error_handler_t::replace);
}

template <class J>
void write_value(std::string& out, const J& v, int indent, int depth) {
    auto newline = [&](int d) {
        out += '\n';
        out.append(static_cast<size_t>(indent * d), ' ');
    };
    switch (v.type()) {
        case nlohmann::detail::value_t::object: {
            if (v.empty()) { out += "{}"; return; }
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ',';
                first = false;
                if (indent >= 0) newline(depth + 1);
                write_string<J>(out, it.key());
                out += indent >= 0 ? ": " : ":";
                write_value(out, it.value(), indent, depth + 1);
            }
            if (indent >= 0) newline(depth);
            out += '}';
            return;
        }
        case nlohmann::detail::value_t::array: {
            if (v.empty()) { out += "[]"; return; }
            out += '[';
            bool first = true;
            for (auto& e : v) {
                if (!first) out += ',';
                first = false;
                if (indent >= 0) newline(depth + 1);
                write_value(out, e, indent, depth + 1);
            }
            if (indent >= 0) newline(depth);
            out += ']';
            return;
        }
        case nlohmann::detail::value_t::number_float: {
            double d = v.template get<double>();
            if (!std::isfinite(d)) out += "null";
            else out += format_f64(d);
            return;
        }
        case nlohmann::detail::value_t::string:
            write_string<J>(out, v.template get_ref<const std::string&>());
            return;
        default:
            out += v.dump(-1, ' ', false, J::error_handler_t::replace);
    }
}

template <class J>
std::string describe_impl(const J& v) {
    switch (v.type()) {
        case nlohmann::detail::value_t::null: return "null";
        case nlohmann::detail::value_t::boolean: return std::string("boolean `") + (v.template get<bool>() ? "true" : "false") + "`";
        case nlohmann::detail::value_t::number_integer: return "integer `" + std::to_string(v.template get<int64_t>()) + "`";
        case nlohmann::detail::value_t::number_unsigned: return "integer `" + std::to_string(v.template get<uint64_t>()) + "`";
        case nlohmann::detail::value_t::number_float: return "floating point `" + format_f64(v.template get<double>()) + "`";
        case nlohmann::detail::value_t::string: return "string " + v.dump(-1, ' ', false, J::error_handler_t::replace);
        case nlohmann::detail::value_t::array: return "sequence";
        case nlohmann::detail::value_t::object: return "map";
        default: return "value";
    }
}

Error invalid_type(const Json& v, std::string_view expected) {
    return Error("invalid type: " + describe(v) + ", expected " + std::string(expected));
}
Error invalid_value(const Json& v, std::string_view expected) {
    return Error("invalid value: " + describe(v) + ", expected " + std::string(expected));
}

}  // namespace

std::pair<size_t, size_t> line_col(std::string_view text, size_t off) {
    size_t line = 1, col = 0;
    for (size_t i = 0; i < off && i < text.size(); ++i) {
        if (text[i] == '\n') { ++line; col = 0; }
        else ++col;
    }
    return {line, col + 1};
}

Result<Json, ParseError> parse(std::string_view text, Duplicates dup) { return parse_impl<Json>(text, dup); }
Result<OJson, ParseError> parse_ordered(std::string_view text, Duplicates dup) { return parse_impl<OJson>(text, dup); }

std::string format_f64(double v) { return shortest(v, 16, -5); }
std::string format_f32(float v) { return shortest(v, 13, -6); }

double f32_as_json(float v) {
    if (!std::isfinite(v)) return static_cast<double>(v);
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    double d = 0;
    std::from_chars(buf, r.ptr, d);
    return d;
}

std::string write(const Json& v, int indent) {
    std::string out;
    write_value(out, v, indent, 0);
    return out;
}
std::string write(const OJson& v, int indent) {
    std::string out;
    write_value(out, v, indent, 0);
    return out;
}

std::string describe(const Json& v) { return describe_impl(v); }
std::string describe(const OJson& v) { return describe_impl(v); }

Result<uint64_t> expect_uint(const Json& v, uint64_t max, std::string_view expected) {
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u > max) return invalid_value(v, expected);
        return u;
    }
    if (v.is_number_integer()) {
        int64_t i = v.get<int64_t>();
        if (i < 0 || static_cast<uint64_t>(i) > max) return invalid_value(v, expected);
        return static_cast<uint64_t>(i);
    }
    return invalid_type(v, expected);
}

Result<int64_t> expect_int(const Json& v, int64_t min, int64_t max, std::string_view expected) {
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(max)) return invalid_value(v, expected);
        return static_cast<int64_t>(u);
    }
    if (v.is_number_integer()) {
        int64_t i = v.get<int64_t>();
        if (i < min || i > max) return invalid_value(v, expected);
        return i;
    }
    return invalid_type(v, expected);
}

Result<double> expect_f64(const Json& v) {
    if (v.is_number()) return v.get<double>();
    return invalid_type(v, "f64");
}

Result<float> expect_f32(const Json& v) {
    if (!v.is_number()) return invalid_type(v, "f32");
    double d = v.get<double>();
    if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()))
        return invalid_value(v, "f32");
    return static_cast<float>(d);
}

Result<bool> expect_bool(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return invalid_type(v, "a boolean");
}

Result<std::string> expect_string(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    return invalid_type(v, "a string");
}

}  // namespace mondrel::json
