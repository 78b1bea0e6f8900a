// Clipboard image bytes on a real X server (a private Xvfb), offered by xclip and by a silent owner.
#include <gtest/gtest.h>

#include <chrono>

#include "dib_fixture.hpp"
#include "hotkey/xtestkit.hpp"
#include "notes/snips.hpp"

using namespace mondrel;
using namespace mondrel::notes;
using namespace mondrel::notes::testing;

namespace {

class ClipboardBytes : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(x.ok()) << "Xvfb didn't start"; }
    void TearDown() override {
        for (int pid : owners) xtest::stop_process(pid);
    }
    void offer(const std::string& bytes, const std::string& target) {
        int pid = xtest::xclip_own(bytes, target);
        ASSERT_GT(pid, 0);
        owners.push_back(pid);
    }
    xtest::Xvfb x;
    std::vector<int> owners;
};

std::string bmp_file(const std::string& dib) {
    std::string file(14, '\0');
    file[0] = 'B';
    file[1] = 'M';
    put32(file, 2, static_cast<uint32_t>(14 + dib.size()));
    put32(file, 10, 14 + 40);
    return file + dib;
}

}  // namespace

TEST_F(ClipboardBytes, PngIsReadAsOffered) {
    auto px = [](int32_t x, uint32_t y) { return std::array<uint8_t, 4>{1, static_cast<uint8_t>(x), static_cast<uint8_t>(y), 0}; };
    auto png = snips::dib_to_png(make_dib(5, 3, 24, px));
    ASSERT_TRUE(png.has_value());
    std::string bytes(png->begin(), png->end());
    offer(bytes, "image/png");
    auto got = clipboard_bytes(ClipFormat::Png);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(std::string(got->begin(), got->end()), bytes);
    EXPECT_FALSE(clipboard_bytes(ClipFormat::Dib).has_value());  // no image/bmp offered
}

TEST_F(ClipboardBytes, BmpBecomesADibAndThenThePicture) {
    auto px = [](int32_t x, uint32_t y) {
        return std::array<uint8_t, 4>{static_cast<uint8_t>(10 * x), static_cast<uint8_t>(20 * y), 200, 0};
    };
    std::string dib = make_dib(4, 2, 24, px);
    offer(bmp_file(dib), "image/bmp");
    auto got = clipboard_bytes(ClipFormat::DibV5);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(std::string(got->begin(), got->end()), dib);
    auto png = snips::dib_to_png(std::string(got->begin(), got->end()));
    ASSERT_TRUE(png.has_value());
    auto d = decode_png(*png);
    ASSERT_TRUE(d.has_value());
    // bottom-up: the PNG's first row is stored row 1
    EXPECT_EQ(std::vector<uint8_t>(d->rgba.begin(), d->rgba.begin() + 8), (std::vector<uint8_t>{200, 20, 0, 255, 200, 20, 10, 255}));
}

TEST_F(ClipboardBytes, NoOwnerOrASilentOneGivesNone) {
    EXPECT_FALSE(clipboard_bytes(ClipFormat::Png).has_value());
    xtest::Client silent;
    ASSERT_TRUE(silent.ok());
    silent.own_clipboard_silently();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(clipboard_bytes(ClipFormat::Png).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}
