// Build-time tool: turns the built front end (a folder) into a C++ source holding the
// Brotli-compressed asset table, the SHA-256 hashes of the scripts and the per-page lists.
// Usage: ui_embed <built folder> <output .cpp>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const kPages[] = {"/index.html", "/live.html", "/pill.html", "/recbar.html", "/print.html"};

struct Entry {
    std::string path;
    std::string plain;
    std::string stored;
};

bool read_all(const fs::path& p, std::string& out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// One Brotli stream with a 22-bit window. Fonts are already compressed: the encoder's font mode
// stores them (nearly) as they are.
bool compress(const std::string& path, const std::string& plain, std::string& out) {
    const bool font = ends_with(path, ".woff2");
    std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
    if (size == 0) size = plain.size() + 1024;
    out.resize(size);
    if (!BrotliEncoderCompress(font ? 0 : BROTLI_MAX_QUALITY, 22, font ? BROTLI_MODE_FONT : BROTLI_MODE_TEXT,
                               plain.size(), reinterpret_cast<const uint8_t*>(plain.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        return false;
    out.resize(size);
    return true;
}

std::string sha256_source(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Pages must not hold inline script or style: their own hash lists are empty.
std::string inline_problem(const std::string& path, const std::string& html) {
    std::string h = lower(html);
    if (h.find("<style") != std::string::npos) return path + " holds an inline style sheet";
    for (std::size_t at = h.find("<script"); at != std::string::npos; at = h.find("<script", at + 1)) {
        std::size_t close = h.find('>', at);
        if (close == std::string::npos) return path + " holds a broken script tag";
        if (h.substr(at, close - at).find(" src=") == std::string::npos) return path + " holds an inline script";
    }
    if (h.find(" on") != std::string::npos) {
        for (const char* attr : {" onload=", " onerror=", " onclick="})
            if (h.find(attr) != std::string::npos) return path + " holds an inline event handler";
    }
    return {};
}

std::string c_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: ui_embed <built folder> <output .cpp>\n";
        return 2;
    }
    const fs::path root = argv[1];
    std::vector<Entry> entries;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        Entry e;
        e.path = "/";
        e.path += fs::relative(it->path(), root).generic_string();
        if (!read_all(it->path(), e.plain)) {
            std::cerr << "ui_embed: cannot read " << it->path() << "\n";
            return 1;
        }
        entries.push_back(std::move(e));
    }
    if (ec) {
        std::cerr << "ui_embed: cannot list " << root << ": " << ec.message() << "\n";
        return 1;
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });

    for (const char* page : kPages) {
        auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.path == page; });
        if (it == entries.end()) {
            std::cerr << "ui_embed: the built front end has no " << page << "\n";
            return 1;
        }
    }

    std::vector<std::string> hashes;
    for (auto& e : entries) {
        if (ends_with(e.path, ".html")) {
            if (auto p = inline_problem(e.path, e.plain); !p.empty()) {
                std::cerr << "ui_embed: " << p << "\n";
                return 1;
            }
        }
        if (ends_with(e.path, ".js")) hashes.push_back(sha256_source(e.plain));
        if (!compress(e.path, e.plain, e.stored)) {
            std::cerr << "ui_embed: compression failed for " << e.path << "\n";
            return 1;
        }
    }

    std::ostringstream o;
    o << "// Generated by ui_embed from the built front end. Do not edit.\n"
         "#include \"ui_assets/assets.hpp\"\n\n"
         "namespace mondrel::ui_assets {\nnamespace {\n\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        o << "// " << entries[i].path << "\nconst unsigned char d" << i << "[] = {";
        const std::string& s = entries[i].stored;
        for (std::size_t k = 0; k < s.size(); ++k) {
            if (k % 24 == 0) o << "\n";
            o << static_cast<unsigned>(static_cast<unsigned char>(s[k])) << ",";
        }
        o << "\n};\n";
    }
    o << "\nconst Asset kTable[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i)
        o << "    {" << c_string(entries[i].path) << ", d" << i << ", sizeof d" << i << ", "
          << entries[i].plain.size() << "},\n";
    o << "};\n\nconst std::string_view kScriptHashes[] = {\n";
    for (auto& h : hashes) o << "    " << c_string(h) << ",\n";
    if (hashes.empty()) o << "    \"\",\n";
    o << "};\n\nconst PageHashes kPageHashes[] = {\n";
    for (const char* page : kPages) o << "    {" << c_string(page) << ", {}},\n";
    o << "};\n\n}  // namespace\n\n"
         "const Descriptor& embedded() {\n"
         "    static const Descriptor d{kTable, std::span<const std::string_view>(kScriptHashes, "
      << hashes.size()
      << "), kPageHashes};\n"
         "    return d;\n}\n\n}  // namespace mondrel::ui_assets\n";

    // Written beside the target and renamed over it, so a failed run leaves no half file.
    const fs::path out = argv[2];
    const fs::path tmp = out.string() + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << o.str();
        if (!f) {
            std::cerr << "ui_embed: cannot write " << tmp << "\n";
            return 1;
        }
    }
    fs::rename(tmp, out, ec);
    if (ec) {
        std::cerr << "ui_embed: cannot write " << out << ": " << ec.message() << "\n";
        return 1;
    }
    return 0;
}
