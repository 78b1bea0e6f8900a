#include "settings/codec.hpp"

#include <cmath>

namespace mondrel::settings {

namespace {

// A string as JSON text, the same bytes json::write gives: printable ASCII without a quote or
// backslash stands as it is (most keys and values, and the bulk of a long dictionary), anything
// else goes through json::write.
void append_string(std::string& out, std::string_view s) {
    for (char c : s) {
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
            out += json::write(Json(std::string(s)));
            return;
        }
    }
    out += '"';
    out += s;
    out += '"';
}

}  // namespace

void Writer::newline(size_t depth) {
    if (indent_ < 0) return;
    out_ += '\n';
    out_.append(depth * static_cast<size_t>(indent_), ' ');
}

void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (stack_.empty()) return;
    auto& top = stack_.back();
    if (top.count > 0) out_ += ',';
    ++top.count;
    newline(stack_.size());
}

void Writer::begin_object() {
    before_value();
    out_ += '{';
    stack_.push_back({true, 0});
}

void Writer::begin_array() {
    before_value();
    out_ += '[';
    stack_.push_back({false, 0});
}

void Writer::end_object() {
    bool had = stack_.back().count > 0;
    stack_.pop_back();
    if (had) newline(stack_.size());
    out_ += '}';
}

void Writer::end_array() {
    bool had = stack_.back().count > 0;
    stack_.pop_back();
    if (had) newline(stack_.size());
    out_ += ']';
}

void Writer::key(std::string_view k) {
    auto& top = stack_.back();
    if (top.count > 0) out_ += ',';
    ++top.count;
    newline(stack_.size());
    append_string(out_, k);
    out_ += indent_ < 0 ? ":" : ": ";
    after_key_ = true;
}

void Writer::null_value() {
    before_value();
    out_ += "null";
}

void Writer::bool_value(bool v) {
    before_value();
    out_ += v ? "true" : "false";
}

void Writer::uint_value(uint64_t v) {
    before_value();
    out_ += std::to_string(v);
}

void Writer::int_value(int64_t v) {
    before_value();
    out_ += std::to_string(v);
}

void Writer::f32_value(float v) {
    before_value();
    out_ += std::isfinite(v) ? json::format_f32(v) : "null";
}

void Writer::f64_value(double v) {
    before_value();
    out_ += std::isfinite(v) ? json::format_f64(v) : "null";
}

void Writer::string_value(std::string_view v) {
    before_value();
    append_string(out_, v);
}

void Writer::json_value(const Json& v) {
    switch (v.type()) {
        case Json::value_t::object:
            begin_object();
            for (auto it = v.begin(); it != v.end(); ++it) {
                key(it.key());
                json_value(it.value());
            }
            end_object();
            return;
        case Json::value_t::array:
            begin_array();
            for (const auto& e : v) json_value(e);
            end_array();
            return;
        default:
            before_value();
            out_ += json::write(v);
    }
}

Result<Json> parse_strict_fields(std::string_view text) {
    auto tree = json::parse(text, json::Duplicates::Reject);
    if (tree) return std::move(*tree);
    const std::string& m = tree.error().message;
    const std::string prefix = "duplicate key `";
    if (m.rfind(prefix, 0) == 0) {
        auto end = m.find("` at line ");
        if (end != std::string::npos) return Error("duplicate field `" + m.substr(prefix.size(), end - prefix.size()) + "`");
    }
    return Error(m);
}

namespace msg {

Error invalid_type(const Json& found, std::string_view expected) {
    return Error("invalid type: " + json::describe(found) + ", expected " + std::string(expected));
}

Error invalid_value(const Json& found, std::string_view expected) {
    return Error("invalid value: " + json::describe(found) + ", expected " + std::string(expected));
}

Error missing_field(std::string_view key) { return Error("missing field `" + std::string(key) + "`"); }

Error unknown_variant(std::string_view given, const std::vector<std::string_view>& names) {
    std::string out = "unknown variant `" + std::string(given) + "`, expected ";
    auto q = [](std::string_view n) { return std::string("`").append(n).append("`"); };
    if (names.size() == 1) {
        out += q(names[0]);
    } else if (names.size() == 2) {
        out += q(names[0]) + " or " + q(names[1]);
    } else {
        out += "one of ";
        for (size_t i = 0; i < names.size(); ++i) {
            if (i) out += ", ";
            out += q(names[i]);
        }
    }
    return Error(std::move(out));
}

Error single_key_map() { return Error("invalid value: map, expected map with a single key"); }

Error too_long(size_t len) {
    return Error("invalid length " + std::to_string(len) + ", expected fewer elements in array");
}

Error too_short(size_t len, std::string_view expected) {
    return Error("invalid length " + std::to_string(len) + ", expected " + std::string(expected));
}

}  // namespace msg

}  // namespace mondrel::settings
