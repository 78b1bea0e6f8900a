#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "ui_assets/assets.hpp"

using namespace mondrel;
namespace fs = std::filesystem;

namespace {

const char* const kPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data: blob:; "
    "media-src 'self' data: blob:; connect-src ipc: http://ipc.localhost";

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::map<std::string, std::string> dist_files() {
    std::map<std::string, std::string> out;
    const fs::path root = MONDREL_UI_DIST;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[std::string("/").append(fs::relative(e.path(), root).generic_string())] = slurp(e.path());
    return out;
}

std::string sha256_source(const std::string& bytes) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
    unsigned char b64[64];
    int len = EVP_EncodeBlock(b64, d, static_cast<int>(n));
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(len)) + "'";
}

bool ends_with(const std::string& s, const std::string& t) {
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

}  // namespace

TEST(UiAssets, EveryBuiltFileIsServedWithItsExactBytesAndType) {
    const auto& d = ui_assets::embedded();
    auto files = dist_files();
    ASSERT_EQ(d.table.size(), files.size());
    ASSERT_EQ(files.size(), 20u) << "five pages, seven scripts, six style sheets and two fonts";
    const std::map<std::string, std::string> types = {{".html", "text/html; charset=utf-8"},
                                                      {".js", "text/javascript; charset=utf-8"},
                                                      {".css", "text/css; charset=utf-8"},
                                                      {".woff2", "font/woff2"}};
    for (const auto& [path, bytes] : files) {
        auto r = ui_assets::serve(d, kPolicy, path);
        ASSERT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.body, bytes) << path;
        const std::string ext = path.substr(path.rfind('.'));
        EXPECT_EQ(r.content_type, types.at(ext)) << path;
        EXPECT_EQ(r.csp.empty(), ext != ".html") << path;
    }
}

TEST(UiAssets, FontsAreTheGeistPackageFiles) {
    const auto& d = ui_assets::embedded();
    const fs::path pkg = fs::path(MONDREL_UI_DIR) / "node_modules/geist/dist/fonts";
    const std::pair<std::string, fs::path> fonts[] = {
        {"/assets/Geist-Variable-", pkg / "geist-sans/Geist-Variable.woff2"},
        {"/assets/GeistMono-Variable-", pkg / "geist-mono/GeistMono-Variable.woff2"}};
    for (const auto& [prefix, file] : fonts) {
        const ui_assets::Asset* found = nullptr;
        for (const auto& a : d.table)
            if (a.path.starts_with(prefix) && a.path.ends_with(".woff2")) found = &a;
        ASSERT_NE(found, nullptr) << prefix;
        auto plain = ui_assets::decompress(found->bytes());
        ASSERT_TRUE(plain.ok());
        EXPECT_EQ(*plain, slurp(file)) << prefix;
    }
}

TEST(UiAssets, EachPageCarriesThePolicyAndTheHashesOfTheServedScripts) {
    const auto& d = ui_assets::embedded();
    std::vector<std::string> hashes;
    for (const auto& a : d.table) {
        if (!a.path.ends_with(".js")) continue;
        auto r = ui_assets::serve(d, kPolicy, a.path);
        ASSERT_EQ(r.status, 200);
        hashes.push_back(sha256_source(r.body));
    }
    ASSERT_EQ(hashes.size(), 7u);
    for (const char* page : {"/index.html", "/live.html", "/pill.html", "/recbar.html", "/print.html"}) {
        auto r = ui_assets::serve(d, kPolicy, page);
        ASSERT_EQ(r.status, 200) << page;
        const std::string prefix = std::string(kPolicy) + "; script-src 'self'";
        ASSERT_TRUE(r.csp.starts_with(prefix)) << r.csp;
        std::istringstream rest(r.csp.substr(prefix.size()));
        std::vector<std::string> got;
        for (std::string h; rest >> h;) {
            EXPECT_EQ(h.size(), 53u) << h;
            got.push_back(h);
        }
        auto want = hashes;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << page;
    }
}

TEST(UiAssets, OnlyExactKeysAreServed) {
    const auto& d = ui_assets::embedded();
    for (const char* path : {"", "/", "/index", "/index.html/", "/INDEX.html", "index.html", "//index.html",
                             "/assets", "/assets/", "/../index.html", "/assets/../index.html", "/%2e%2e/index.html",
                             "/assets/%2e%2e/index.html", "/%2E%2E/index.html", "/./index.html", "/index.html%00",
                             "/src/main.js", "/package.json", "/missing.html"}) {
        auto r = ui_assets::serve(d, kPolicy, path);
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_TRUE(r.csp.empty()) << path;
        EXPECT_EQ(r.body, "Not found") << path;
    }
    // A window's page address is looked up with a leading "/".
    EXPECT_EQ(ui_assets::page_key("pill.html"), "/pill.html");
    EXPECT_EQ(ui_assets::page_key("/pill.html"), "/pill.html");
    EXPECT_NE(ui_assets::find(d, ui_assets::page_key("index.html")), nullptr);
    // A query or fragment does not change which file is served.
    EXPECT_EQ(ui_assets::serve(d, kPolicy, "/pill.html?x=1").status, 200);
    EXPECT_EQ(ui_assets::serve(d, kPolicy, "/pill.html#top").status, 200);
}

TEST(UiAssets, ACorruptOrTruncatedStreamIsAnErrorNotACrash) {
    const auto& d = ui_assets::embedded();
    const ui_assets::Asset* index = ui_assets::find(d, "/index.html");
    ASSERT_NE(index, nullptr);
    std::vector<std::uint8_t> bytes(index->stored, index->stored + index->stored_size);

    auto truncated = ui_assets::decompress(std::span(bytes.data(), bytes.size() / 2));
    ASSERT_FALSE(truncated.ok());
    EXPECT_EQ(truncated.error().message, "truncated compressed data");

    std::vector<std::uint8_t> garbage(64, 0xff);
    auto corrupt = ui_assets::decompress(garbage);
    ASSERT_FALSE(corrupt.ok());
    EXPECT_TRUE(corrupt.error().message.starts_with("corrupt compressed data")) << corrupt.error().message;

    auto trailing = bytes;
    trailing.push_back(0);
    EXPECT_FALSE(ui_assets::decompress(trailing).ok());

    // Served, a damaged entry answers 500 with a sentence.
    const ui_assets::Asset broken[] = {{"/index.html", garbage.data(), garbage.size(), 10}};
    ui_assets::Descriptor bad{broken, {}, {}};
    auto r = ui_assets::serve(bad, kPolicy, "/index.html");
    EXPECT_EQ(r.status, 500);
    EXPECT_TRUE(r.body.starts_with("The embedded file /index.html is damaged: corrupt compressed data")) << r.body;
}

// Serving the main page and everything it references, decompressed, stays well inside a
// frame budget; text compresses to about a third.
TEST(UiAssets, MainPageAndItsAssetsServeQuicklyAndCompressWell) {
    const auto& d = ui_assets::embedded();
    std::size_t stored = 0, plain = 0, text_stored = 0, text_plain = 0;
    for (const auto& a : d.table) {
        stored += a.stored_size;
        plain += a.plain_size;
        if (!a.path.ends_with(".woff2")) {
            text_stored += a.stored_size;
            text_plain += a.plain_size;
        } else {
            EXPECT_LE(a.stored_size, a.plain_size + 16) << a.path << ": fonts are stored, not grown";
        }
    }
    auto best = std::chrono::nanoseconds::max();
    for (int round = 0; round < 3; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        auto page = ui_assets::serve(d, kPolicy, "/index.html");
        ASSERT_EQ(page.status, 200);
        std::size_t served = page.body.size();
        std::regex ref(R"re((?:src|href)="(/[^"]+)")re");
        int refs = 0;
        for (std::sregex_iterator it(page.body.begin(), page.body.end(), ref), end; it != end; ++it) {
            auto r = ui_assets::serve(d, kPolicy, (*it)[1].str());
            ASSERT_EQ(r.status, 200) << (*it)[1].str();
            served += r.body.size();
            ++refs;
            // The style sheet of the theme references the two fonts.
            if (ends_with((*it)[1].str(), ".css")) {
                std::regex font(R"re(url\((/assets/[^)]+\.woff2)\))re");
                for (std::sregex_iterator f(r.body.begin(), r.body.end(), font); f != end; ++f) {
                    auto fr = ui_assets::serve(d, kPolicy, (*f)[1].str());
                    ASSERT_EQ(fr.status, 200);
                    served += fr.body.size();
                    ++refs;
                }
            }
        }
        EXPECT_GE(refs, 9);  // script, three preloads, three style sheets, two fonts
        best = std::min(best, std::chrono::steady_clock::now() - t0);
        (void)served;
    }
    const double ms = std::chrono::duration<double, std::milli>(best).count();
    std::printf("front end: %zu bytes stored for %zu plain (text %zu of %zu, %.3f); main page with its assets %.2f ms\n",
                stored, plain, text_stored, text_plain, double(text_stored) / double(text_plain), ms);
    EXPECT_LT(ms, 20.0);
    // Minified scripts alone shrink to about 0.35; the full front end's style sheets and pages
    // bring the whole to about a quarter. Small builds (a few pages) are held to a looser bound.
    const double ratio = double(text_stored) / double(text_plain);
    EXPECT_LE(ratio, text_plain >= (256u << 10) ? 0.35 : 0.45);
}
