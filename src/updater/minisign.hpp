#pragma once
// Release signatures in minisign's format, checked with OpenSSL (Ed25519, BLAKE2b-512).
//  - The release key is the Base64 of a minisign public-key file; its key line holds "Ed", the
//    8-byte key id and the 32-byte Ed25519 key.
//  - A release signature is the Base64 of a .minisig file: an untrusted comment, the signature
//    line ("ED": over the BLAKE2b-512 digest of the file, minisign's default; "Ed": over the file
//    itself), the trusted comment and the global signature over signature and trusted comment.
// Every failure text starts with "minisign signature".
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace mondrel::updater::minisign {

struct PublicKey {
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = true;  // "ED"; false for the legacy "Ed"
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<uint8_t, 64> global_signature{};
};

// Strict Base64 (standard alphabet, padded); blanks around the text are ignored. None when the
// text is not Base64.
std::optional<std::string> base64_decode(std::string_view text);

// The release key from the Base64 of a public-key file (or of its key line alone).
Result<PublicKey> parse_public_key(std::string_view base64_file);
// A signature from the Base64 of a .minisig file.
Result<Signature> parse_signature(std::string_view base64_file);

// Checks the whole file against the signature and the key: the key id, the signature over the
// file (read in pieces for "ED"; mapped for the legacy form) and the global signature.
Status verify_file(const std::filesystem::path& file, const Signature& sig, const PublicKey& key);
// Parses both texts and checks the file; the error text says what did not match.
Status verify(const std::filesystem::path& file, std::string_view signature_base64, std::string_view pubkey_base64);

}  // namespace mondrel::updater::minisign
