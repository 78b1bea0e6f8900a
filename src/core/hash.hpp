#pragma once
// Keyed 64-bit hashes of bytes (OpenSSL's SipHash), for change checks that never leave the process.
#include <cstdint>
#include <string_view>

namespace mondrel::hash {

// SipHash with a 16-byte key and the given rounds; 0 when the key isn't 16 bytes or OpenSSL fails.
uint64_t siphash(std::string_view key16, std::string_view bytes, unsigned c_rounds, unsigned d_rounds);
// SipHash-1-3 with both keys zero over the bytes.
uint64_t siphash13(std::string_view bytes);

}  // namespace mondrel::hash
