#pragma once
// A SHA-256 computed piece by piece, for files checked while they are written.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace mondrel::local {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const void* data, size_t n);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    // 64 lower-case hex digits; the object is spent afterwards.
    std::string hex();

private:
    void* ctx_;
};

// The digest of a whole file, read in 1 MiB pieces.
Result<std::string> file_sha256(const std::filesystem::path& p);

// True for 64 lower-case hexadecimal digits.
bool is_sha256_text(std::string_view s);

}  // namespace mondrel::local
