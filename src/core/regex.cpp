#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/regex.hpp"

#include <pcre2.h>

#include <memory>

#include "core/log.hpp"

namespace mondrel {

namespace {
constexpr uint32_t kMatchLimit = 1'000'000;
constexpr uint32_t kDepthLimit = 10'000;

struct MatchDataFree {
    void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};
struct ContextFree {
    void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
};

std::unique_ptr<pcre2_match_context, ContextFree> limited_context() {
    std::unique_ptr<pcre2_match_context, ContextFree> mctx(pcre2_match_context_create(nullptr));
    if (mctx) {
        pcre2_set_match_limit(mctx.get(), kMatchLimit);
        pcre2_set_depth_limit(mctx.get(), kDepthLimit);
    }
    return mctx;
}

PCRE2_SPTR bytes(std::string_view s) { return reinterpret_cast<PCRE2_SPTR>(s.empty() ? "" : s.data()); }
}  // namespace

Regex::Regex(std::string_view pattern, RegexOptions options) {
    pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(cctx, PCRE2_NEWLINE_LF);
    uint32_t flags = PCRE2_DOLLAR_ENDONLY;
    if (options.utf) flags |= PCRE2_UTF;
    if (options.utf && options.unicode_classes) flags |= PCRE2_UCP;
    if (options.caseless) flags |= PCRE2_CASELESS;
    int err = 0;
    PCRE2_SIZE off = 0;
    code_ = pcre2_compile(bytes(pattern), pattern.size(), flags, &err, &off, cctx);
    pcre2_compile_context_free(cctx);
    if (!code_) {
        PCRE2_UCHAR buf[256];
        pcre2_get_error_message(err, buf, sizeof buf);
        log::error("mondrel_lib::regex", "pattern does not compile at " + std::to_string(off) + ": " +
                                             reinterpret_cast<const char*>(buf));
    }
}

Regex::~Regex() {
    if (code_) pcre2_code_free(static_cast<pcre2_code*>(code_));
}

std::optional<Regex::Match> Regex::match(std::string_view subject, size_t start_offset) const {
    if (!code_ || start_offset > subject.size()) return std::nullopt;
    auto* code = static_cast<pcre2_code*>(code_);
    std::unique_ptr<pcre2_match_data, MatchDataFree> md(pcre2_match_data_create_from_pattern(code, nullptr));
    auto mctx = limited_context();
    if (!md || !mctx) return std::nullopt;
    const char* base = subject.empty() ? "" : subject.data();
    int rc = pcre2_match(code, bytes(subject), subject.size(), start_offset, 0, md.get(), mctx.get());
    if (rc <= 0) return std::nullopt;
    Match m;
    uint32_t n = pcre2_get_ovector_count(md.get());
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    m.groups.resize(n);
    for (uint32_t i = 0; i < n && i < static_cast<uint32_t>(rc); ++i) {
        if (ov[2 * i] == PCRE2_UNSET) continue;
        m.groups[i] = std::string_view(base + ov[2 * i], ov[2 * i + 1] - ov[2 * i]);
    }
    m.start = ov[0];
    m.end = ov[1];
    return m;
}

std::optional<Regex::Replaced> Regex::replace_all(std::string_view subject, std::string_view with) const {
    if (!code_) return std::nullopt;
    auto* code = static_cast<pcre2_code*>(code_);
    std::unique_ptr<pcre2_match_data, MatchDataFree> md(pcre2_match_data_create_from_pattern(code, nullptr));
    auto mctx = limited_context();
    if (!md || !mctx) return std::nullopt;
    const uint32_t flags = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_LITERAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
    std::string out(subject.size() + with.size() + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        PCRE2_SIZE len = out.size();
        int rc = pcre2_substitute(code, bytes(subject), subject.size(), 0, flags, md.get(), mctx.get(), bytes(with),
                                  with.size(), reinterpret_cast<PCRE2_UCHAR*>(out.data()), &len);
        if (rc == PCRE2_ERROR_NOMEMORY && attempt == 0) {
            out.assign(len, '\0');  // `len` now holds the size needed
            continue;
        }
        if (rc < 0) return std::nullopt;
        out.resize(len);
        return Replaced{std::move(out), static_cast<uint64_t>(rc)};
    }
    return std::nullopt;
}

}  // namespace mondrel
