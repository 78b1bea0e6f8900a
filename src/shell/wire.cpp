#include "shell/wire.hpp"

namespace mondrel::shell {

using commands::Answer;

std::variant<commands::Body, WireReply> read_body(std::string_view name, std::string_view ctype,
                                                  std::string_view text) {
    if (ctype.rfind("application/octet-stream", 0) == 0) return commands::Body(commands::Bytes(text.begin(), text.end()));
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) text = "{}";
    auto parsed = json::parse(text);
    if (!parsed) {
        const std::string& m = parsed.error().message;
        if (m.rfind("duplicate key `", 0) == 0) {
            std::string key = m.substr(15, m.find('`', 15) - 15);
            return to_wire(Answer::error("invalid args `" + key + "` for command `" + std::string(name) +
                                         "`: duplicate field `" + key + "`"));
        }
        return WireReply{400, "application/json", json::write(json::Json("The request body is not JSON: " + m))};
    }
    return commands::Body(std::move(*parsed));
}

WireReply to_wire(const Answer& a) {
    switch (a.kind) {
        case Answer::Kind::Value:
            return {200, "application/json", a.json_text};
        case Answer::Kind::Bytes:
            return {200, "application/octet-stream", std::string(a.bytes.begin(), a.bytes.end())};
        case Answer::Kind::Error:
            break;
    }
    return {400, "application/json", a.json_text};
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += char(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

WireReply not_found(std::string_view name) {
    return {404, "application/json", json::write(json::Json(commands::not_found_sentence(name)))};
}

}  // namespace mondrel::shell
