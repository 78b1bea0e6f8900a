#pragma once
// The embedded web front end: every built page, script, style sheet and font, stored
// Brotli-compressed in a table made when the program is built, with the SHA-256 hashes of the
// scripts for the pages' content security policy.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace mondrel::ui_assets {

struct Asset {
    std::string_view path;        // "/index.html", "/assets/main-XXXXXXXX.js"
    const unsigned char* stored;  // one Brotli stream
    std::size_t stored_size;
    std::size_t plain_size;
    std::span<const std::uint8_t> bytes() const { return {stored, stored_size}; }
};

// A page's own hash list (for inline scripts and styles; empty for every page of this build).
struct PageHashes {
    std::string_view page;  // "/index.html"
    std::span<const std::string_view> hashes;
};

// What the application context gets: the table (sorted by path), the script hashes in the
// policy's hash-source form ("'sha256-…='") and the per-page lists.
struct Descriptor {
    std::span<const Asset> table;
    std::span<const std::string_view> script_hashes;
    std::span<const PageHashes> pages;
};

// The build's own front end.
const Descriptor& embedded();

// The entry stored under exactly `path`, or nullptr. No decoding, no fallback page.
const Asset* find(const Descriptor& d, std::string_view path);

// The table key of a window's page address: "pill.html" → "/pill.html" (an address that
// already begins with "/" is its own key).
std::string page_key(std::string_view address);

// Decompresses one stored stream; a corrupt or truncated stream is an error.
Result<std::string> decompress(std::span<const std::uint8_t> stored, std::size_t size_hint = 0);

// The media type named by the file's extension.
std::string_view mime_type(std::string_view path);

// The script hashes followed by the page's own list; the page's key is its path ("/pill.html").
std::string script_src_for(const Descriptor& d, std::string_view page);

// The Content-Security-Policy header of a page: the policy, then "; script-src 'self'" and the
// page's hashes.
std::string page_policy(const Descriptor& d, std::string_view policy, std::string_view page);

struct Response {
    int status = 404;
    std::string content_type;
    std::string csp;           // only for pages
    std::string body;
};

// Answers a GET of `path`, the request target exactly as received (never percent-decoded or
// normalised; query and fragment ignored): the plain bytes with their media type,
// and for an HTML page its policy; 404 for anything that is not exactly a key of the table;
// 500 for an entry that fails to decompress.
Response serve(const Descriptor& d, std::string_view policy, std::string_view path);

}  // namespace mondrel::ui_assets
