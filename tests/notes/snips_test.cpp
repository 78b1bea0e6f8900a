#include "notes/snips.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/clock.hpp"
#include "dib_fixture.hpp"
#include "platform/snip.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::notes;
using namespace mondrel::notes::testing;
namespace stdfs = std::filesystem;
using Px = std::array<uint8_t, 4>;

namespace {

std::vector<uint8_t> pixel(const Decoded& d, uint32_t x, uint32_t y) {
    auto at = d.rgba.begin() + (static_cast<size_t>(y) * d.width + x) * 4;
    return std::vector<uint8_t>(at, at + 4);
}

}  // namespace

TEST(DibToPng, SupportedLayoutsComeOutUpright) {
    struct Case {
        const char* what;
        int32_t w, h;
        uint16_t bpp;
        uint32_t header;
        int32_t compression;
        uint8_t alpha;
        uint8_t want_alpha;
    };
    const Case cases[] = {
        {"24-bit width 3 (padded rows)", 3, 2, 24, 40, 0, 0, 255},
        {"24-bit width 4", 4, 2, 24, 40, 0, 0, 255},
        {"24-bit top-down", 3, -2, 24, 40, 0, 0, 255},
        {"32-bit alpha all zero", 2, 3, 32, 40, 0, 0, 255},
        {"32-bit alpha kept", 2, 3, 32, 40, 0, 7, 7},
        {"bitfields after a 40-byte header", 2, 2, 32, 40, 3, 9, 9},
        {"V5 header with bitfields", 2, 2, 32, 124, 3, 0, 255},
    };
    for (const auto& c : cases) {
        // stored pixel (x, y): blue = x, green = y, red = 100 + x + 10 y
        auto px = [&](int32_t x, uint32_t y) {
            return Px{static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(100 + x + 10 * y), c.alpha};
        };
        std::string dib = make_dib(c.w, c.h, c.bpp, px, c.header, c.compression);
        auto png = snips::dib_to_png(dib);
        ASSERT_TRUE(png.has_value()) << c.what;
        auto d = decode_png(*png);
        ASSERT_TRUE(d.has_value()) << c.what;
        uint32_t rows = static_cast<uint32_t>(c.h < 0 ? -c.h : c.h);
        ASSERT_EQ(d->width, static_cast<uint32_t>(c.w)) << c.what;
        ASSERT_EQ(d->height, rows) << c.what;
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < d->width; ++x) {
                uint32_t stored = c.h < 0 ? y : rows - 1 - y;
                std::vector<uint8_t> want = {static_cast<uint8_t>(100 + x + 10 * stored), static_cast<uint8_t>(stored),
                                             static_cast<uint8_t>(x), c.want_alpha};
                EXPECT_EQ(pixel(*d, x, y), want) << c.what << " at " << x << "," << y;
            }
    }
}

TEST(DibToPng, DamagedOrUnsupportedInputGivesNone) {
    auto px = [](int32_t, uint32_t) { return Px{1, 2, 3, 4}; };
    std::string good = make_dib(2, 2, 24, px);
    std::string short_one = good.substr(0, good.size() - 1);
    std::string bitfields_short = make_dib(2, 2, 32, px, 40, 3);
    bitfields_short.resize(bitfields_short.size() - 1);
    std::string huge_header = good;
    put32(huge_header, 0, 0xFFFFFFF0u);
    std::string overflow = make_dib(1, 1, 32, px);
    put32(overflow, 4, 20000);
    put32(overflow, 8, 20000);
    const std::pair<const char*, std::string> cases[] = {
        {"width 20001", make_dib(20001, 1, 24, px)},
        {"height -20001", [&] { std::string b = make_dib(1, 1, 24, px); put32(b, 8, static_cast<uint32_t>(-20001)); return b; }()},
        {"height 0", [&] { std::string b = make_dib(1, 1, 24, px); put32(b, 8, 0); return b; }()},
        {"width 0", [&] { std::string b = make_dib(1, 1, 24, px); put32(b, 4, 0); return b; }()},
        {"8 bpp", make_dib(4, 1, 8, px)},
        {"16 bpp", make_dib(2, 1, 16, px)},
        {"19 bytes", good.substr(0, 19)},
        {"one byte short", short_one},
        {"bitfields one byte short", bitfields_short},
        {"biSize 0xFFFFFFF0", huge_header},
        {"rows far past the data", overflow},
    };
    for (const auto& [what, dib] : cases) EXPECT_FALSE(snips::dib_to_png(dib).has_value()) << what;
    EXPECT_TRUE(snips::dib_to_png(good).has_value());
}

TEST(DibToPng, PixelConversionIsCloseToAPlainCopy) {
    auto px = [](int32_t x, uint32_t y) { return Px{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 3, 0}; };
    std::string dib = make_dib(3840, -2160, 32, px);
    using C = std::chrono::steady_clock;
    double best_convert = 1e9, best_copy = 1e9;
    for (int i = 0; i < 5; ++i) {
        auto t0 = C::now();
        auto p = snips::dib_pixels(dib);
        auto t1 = C::now();
        // The plain copy also gets a fresh buffer, as the conversion does.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[dib.size()]);
        std::memcpy(copy.get(), dib.data(), dib.size());
        auto t2 = C::now();
        ASSERT_TRUE(p.has_value());
        ASSERT_EQ(p->rgba[3], 255);
        ASSERT_EQ(copy[0], static_cast<uint8_t>(dib[0]));
        best_convert = std::min(best_convert, std::chrono::duration<double>(t1 - t0).count());
        best_copy = std::min(best_copy, std::chrono::duration<double>(t2 - t1).count());
    }
    RecordProperty("convert_ms", std::to_string(best_convert * 1000));
    RecordProperty("copy_ms", std::to_string(best_copy * 1000));
    std::printf("dib 3840x2160x32: convert %.2f ms, copy %.2f ms\n", best_convert * 1000, best_copy * 1000);
    EXPECT_LE(best_convert, best_copy * 3);
}

TEST(SnipTool, CommandFromTheEnvironmentIsReadStrictly) {
    for (const char* bad : {"", "gnome-screenshot", "[]", "[1]", "[\"a\", 2]", "{\"a\":1}", "[\"\"]"}) {
        testkit::ScopedEnv env("MONDREL_SNIP_COMMAND", bad);
        auto c = platform::snip_command();
        ASSERT_FALSE(c.ok()) << bad;
        EXPECT_EQ(c.error().message, platform::kBadSnipCommand);
        EXPECT_EQ(snips::open_snipping_tool().error().message, platform::kBadSnipCommand);
    }
    testkit::ScopedEnv env("MONDREL_SNIP_COMMAND", std::nullopt);
    testkit::ScopedEnv path("PATH", "/nonexistent-dir");
    auto none = platform::snip_command();
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message, "No screen snip tool found. Install one, for example gnome-screenshot.");
}

TEST(SnipTool, StartsTheToolWithExactArgumentsAndDoesNotWait) {
    testkit::TempDir t;
    stdfs::path script = t.path() / "snip.sh";
    stdfs::path fifo = t.path() / "go";
    stdfs::path out = t.path() / "argv.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    testkit::write_text(script,
                        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$OUT.tmp\"\nmv \"$OUT.tmp\" \"$OUT\"\n"
                        "read x < \"$FIFO\"\n");
    stdfs::permissions(script, stdfs::perms::owner_all);
    testkit::ScopedEnv o("OUT", out.c_str());
    testkit::ScopedEnv f("FIFO", fifo.c_str());
    std::string cmd = "[\"" + script.string() + "\",\"--area\",\"two words\",\"$(touch " + (t.path() / "pwned").string() + ")\"]";
    testkit::ScopedEnv env("MONDREL_SNIP_COMMAND", cmd.c_str());
    ASSERT_TRUE(snips::open_snipping_tool().ok());
    // The call came back while the tool still waits on the FIFO; now let it finish.
    testkit::wait_for([&] { return stdfs::exists(out); }, std::chrono::seconds(10));
    ASSERT_TRUE(stdfs::exists(out));
    EXPECT_EQ(testkit::read_text(out), "--area\ntwo words\n$(touch " + (t.path() / "pwned").string() + ")\n");
    EXPECT_FALSE(stdfs::exists(t.path() / "pwned"));
    testkit::write_text(fifo, "done\n");

    testkit::ScopedEnv missing("MONDREL_SNIP_COMMAND", "[\"/nonexistent/snipper\"]");
    auto s = snips::open_snipping_tool();
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().message.find("No such file or directory (os error 2)"), std::string::npos) << s.error().message;
}
