#define PCRE2_CODE_UNIT_WIDTH 8
#include "search/regex.hpp"

#include <pcre2.h>

#include "core/log.hpp"

namespace mondrel::search {

namespace {
constexpr uint32_t kMatchLimit = 1'000'000;
constexpr uint32_t kDepthLimit = 10'000;
}  // namespace

Regex::Regex(std::string_view pattern) {
    pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(cctx, PCRE2_NEWLINE_LF);
    int err = 0;
    PCRE2_SIZE off = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                          PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &err, &off, cctx);
    pcre2_compile_context_free(cctx);
    if (!code_) {
        PCRE2_UCHAR buf[256];
        pcre2_get_error_message(err, buf, sizeof buf);
        log::error("mondrel_lib::search", "pattern does not compile at " + std::to_string(off) + ": " +
                                              reinterpret_cast<const char*>(buf));
    }
}

Regex::~Regex() {
    if (code_) pcre2_code_free(static_cast<pcre2_code*>(code_));
}

std::optional<Regex::Match> Regex::match(std::string_view subject, size_t start_offset) const {
    if (!code_ || start_offset > subject.size()) return std::nullopt;
    auto* code = static_cast<pcre2_code*>(code_);
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
    pcre2_match_context* mctx = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(mctx, kMatchLimit);
    pcre2_set_depth_limit(mctx, kDepthLimit);
    const char* base = subject.empty() ? "" : subject.data();
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(base), subject.size(), start_offset, 0, md, mctx);
    std::optional<Match> out;
    if (rc > 0) {
        Match m;
        uint32_t n = pcre2_get_ovector_count(md);
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        m.groups.resize(n);
        for (uint32_t i = 0; i < n && i < static_cast<uint32_t>(rc); ++i) {
            if (ov[2 * i] == PCRE2_UNSET) continue;
            m.groups[i] = std::string_view(base + ov[2 * i], ov[2 * i + 1] - ov[2 * i]);
        }
        out = std::move(m);
    }
    pcre2_match_context_free(mctx);
    pcre2_match_data_free(md);
    return out;
}

}  // namespace mondrel::search
