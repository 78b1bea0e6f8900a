#include "ui_assets/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace mondrel::ui_assets {

const Asset* find(const Descriptor& d, std::string_view path) {
    auto it = std::lower_bound(d.table.begin(), d.table.end(), path,
                               [](const Asset& a, std::string_view p) { return a.path < p; });
    if (it == d.table.end() || it->path != path) return nullptr;
    return &*it;
}

std::string page_key(std::string_view address) {
    if (address.starts_with('/')) return std::string(address);
    return std::string("/").append(address);
}

Result<std::string> decompress(std::span<const std::uint8_t> stored, std::size_t size_hint) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return err("out of memory while decompressing an embedded file");
    std::string out;
    out.reserve(size_hint);
    const std::uint8_t* next_in = stored.data();
    std::size_t avail_in = stored.size();
    BrotliDecoderResult r;
    do {
        std::size_t avail_out = 0;
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, nullptr, nullptr);
        std::size_t n = 0;
        while (const std::uint8_t* chunk = BrotliDecoderTakeOutput(st, &n)) {
            if (n == 0) break;
            out.append(reinterpret_cast<const char*>(chunk), n);
            n = 0;
        }
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    std::string problem;
    if (r == BROTLI_DECODER_RESULT_ERROR)
        problem = std::string("corrupt compressed data (") +
                  BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st)) + ")";
    else if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
        problem = "truncated compressed data";
    else if (avail_in != 0)
        problem = "trailing bytes after the compressed data";
    BrotliDecoderDestroyInstance(st);
    if (!problem.empty()) return err(problem);
    return out;
}

namespace {
bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}
}  // namespace

std::string_view mime_type(std::string_view path) {
    if (ends_with(path, ".html")) return "text/html; charset=utf-8";
    if (ends_with(path, ".js")) return "text/javascript; charset=utf-8";
    if (ends_with(path, ".css")) return "text/css; charset=utf-8";
    if (ends_with(path, ".woff2")) return "font/woff2";
    if (ends_with(path, ".svg")) return "image/svg+xml";
    if (ends_with(path, ".png")) return "image/png";
    if (ends_with(path, ".json")) return "application/json";
    return "application/octet-stream";
}

std::string script_src_for(const Descriptor& d, std::string_view page) {
    std::string out;
    auto add = [&](std::string_view h) {
        if (!out.empty()) out += ' ';
        out += h;
    };
    for (auto h : d.script_hashes) add(h);
    for (const auto& p : d.pages)
        if (p.page == page)
            for (auto h : p.hashes) add(h);
    return out;
}

std::string page_policy(const Descriptor& d, std::string_view policy, std::string_view page) {
    std::string out(policy);
    out += "; script-src 'self'";
    std::string hashes = script_src_for(d, page);
    if (!hashes.empty()) {
        out += ' ';
        out += hashes;
    }
    return out;
}

Response serve(const Descriptor& d, std::string_view policy, std::string_view path) {
    if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
    Response r;
    const Asset* a = find(d, path);
    if (!a) {
        r.status = 404;
        r.content_type = "text/plain; charset=utf-8";
        r.body = "Not found";
        return r;
    }
    auto plain = decompress(a->bytes(), a->plain_size);
    if (!plain) {
        r.status = 500;
        r.content_type = "text/plain; charset=utf-8";
        r.body = "The embedded file " + std::string(path) + " is damaged: " + plain.error().message;
        return r;
    }
    r.status = 200;
    r.content_type = std::string(mime_type(path));
    if (ends_with(path, ".html")) r.csp = page_policy(d, policy, path);
    r.body = std::move(plain).value();
    return r;
}

}  // namespace mondrel::ui_assets
