// Saved dictation recordings: the Ogg Opus layout, the file name, and what happens when saving
// is off or the folder can't be made.
#include "dictation/save_audio.hpp"

#include <gtest/gtest.h>
#include <opusfile.h>

#include <cmath>
#include <limits>
#include <thread>

#include "audio/ogg.hpp"
#include "core/log.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::dictation {
namespace {

using testkit::ScopedEnv;
using testkit::TempDir;
namespace stdfs = std::filesystem;

std::vector<audio::ogg::Page> pages_of(const stdfs::path& file) {
    auto src = audio::ogg::open_file(file);
    EXPECT_TRUE(src);
    audio::ogg::PageReader reader(std::move(*src));
    std::vector<audio::ogg::Page> pages;
    for (;;) {
        auto p = reader.next();
        EXPECT_TRUE(p) << p.error().message;
        if (!p || !*p) break;
        pages.push_back(std::move(**p));
    }
    return pages;
}

// Packets that end on a page (a lacing value below 255 ends one).
int packets_on(const audio::ogg::Page& p) {
    int n = 0;
    for (uint8_t l : p.lacing) n += l < 255;
    return n;
}

std::vector<float> tone(size_t n) {
    std::vector<float> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = 0.4f * std::sin(static_cast<float>(i) * 0.07f);
    return s;
}

TEST(SavedRecording, LayoutOfAShortTake) {
    TempDir dir;
    ASSERT_TRUE(encode_ogg(dir.path() / "Transcribe", "qvr-x.ogg", tone(1601)));
    const stdfs::path file = dir.path() / "Transcribe" / "qvr-x.ogg";
    EXPECT_FALSE(stdfs::exists(dir.path() / "Transcribe" / "qvr-x.ogg.part"));
    const auto pages = pages_of(file);
    ASSERT_EQ(pages.size(), 3u);

    const auto& head = pages[0].body;
    ASSERT_EQ(head.size(), 19u);
    EXPECT_EQ(std::string(head.begin(), head.begin() + 8), "OpusHead");
    EXPECT_EQ(head[8], 1);
    EXPECT_EQ(head[9], 1);
    EXPECT_EQ(head[10] | (head[11] << 8), 312);
    EXPECT_EQ(head[12] | (head[13] << 8) | (head[14] << 16) | (head[15] << 24), 16000);
    EXPECT_EQ(pages[0].granule, 0);
    EXPECT_EQ(pages[0].flags & audio::ogg::kBeginOfStream, audio::ogg::kBeginOfStream);
    EXPECT_EQ(packets_on(pages[0]), 1);

    EXPECT_EQ(std::string(pages[1].body.begin(), pages[1].body.begin() + 8), "OpusTags");
    EXPECT_EQ(packets_on(pages[1]), 1);
    EXPECT_EQ(pages[1].granule, 0);

    EXPECT_EQ(packets_on(pages[2]), 6);
    EXPECT_EQ(pages[2].granule, 312 + 3 * 1601);
    EXPECT_TRUE(pages[2].flags & audio::ogg::kEndOfStream);

    int error = 0;
    OggOpusFile* of = op_open_file(file.c_str(), &error);
    ASSERT_NE(of, nullptr) << error;
    EXPECT_EQ(op_pcm_total(of, -1), 3 * 1601);  // 48 kHz samples after the pre-skip
    std::vector<opus_int16> pcm(5760);
    int64_t decoded = 0;
    for (int got; (got = op_read(of, pcm.data(), static_cast<int>(pcm.size()), nullptr)) > 0;) decoded += got;
    EXPECT_EQ(decoded, 3 * 1601);
    op_free(of);
}

TEST(SavedRecording, PagesCloseEveryFiftyPackets) {
    TempDir dir;
    ASSERT_TRUE(encode_ogg(dir.path(), "qvr-long.ogg", tone(120 * 320)));
    const auto pages = pages_of(dir.path() / "qvr-long.ogg");
    ASSERT_EQ(pages.size(), 5u);
    EXPECT_EQ(packets_on(pages[2]), 50);
    EXPECT_EQ(pages[2].granule, 312 + 960 * 50);
    EXPECT_FALSE(pages[2].flags & audio::ogg::kEndOfStream);
    EXPECT_EQ(packets_on(pages[3]), 50);
    EXPECT_EQ(pages[3].granule, 312 + 960 * 100);
    EXPECT_EQ(packets_on(pages[4]), 20);
    EXPECT_EQ(pages[4].granule, 312 + 3 * 120 * 320);
    EXPECT_TRUE(pages[4].flags & audio::ogg::kEndOfStream);
}

TEST(SavedRecording, NonFiniteSamplesEncode) {
    TempDir dir;
    std::vector<float> odd = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 2.0f, -2.0f};
    ASSERT_TRUE(encode_ogg(dir.path(), "qvr-odd.ogg", odd));
    const auto pages = pages_of(dir.path() / "qvr-odd.ogg");
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(packets_on(pages[2]), 1);
    EXPECT_EQ(pages[2].granule, 312 + 15);
}

TEST(SavedRecording, FileWhereTheFolderShouldBe) {
    TempDir dir;
    testkit::write_text(dir.path() / "Transcribe", "not a folder");
    log::Capture logs;
    auto st = encode_ogg(dir.path() / "Transcribe", "qvr-x.ogg", tone(320));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message.rfind("Couldn't create the folder: ", 0), 0u) << st.error().message;
    EXPECT_TRUE(logs.contains("recording not saved: Couldn't create the folder: "));
    for (const auto& e : stdfs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().extension(), "") << e.path();
}

TEST(SavedRecording, FileNameInLocalTime) {
    ScopedEnv tz("TZ", "XYZ-2");  // two hours ahead of UTC
    // 2027-01-15T08:00:00.042Z
    const Clock::SystemPoint at{std::chrono::milliseconds(1'800'000'000'000LL - 1'800'000'000'000LL % 86'400'000 +
                                                          8 * 3'600'000 + 42)};
    EXPECT_EQ(recording_file_name(at), "qvr-20270115-100000-042.ogg");
}

TEST(SavedRecording, NothingWhenOffOrEmpty) {
    TempDir dir;
    settings::Settings s;
    s.recordings.folder = dir.path().string();
    EXPECT_FALSE(save_audio(s, {}));
    s.recordings.save = false;
    const auto samples = tone(1600);
    EXPECT_FALSE(save_audio(s, samples));
    EXPECT_TRUE(stdfs::is_empty(dir.path()));
}

TEST(SavedRecording, TrimmedFolderGetsTheRecording) {
    TempDir dir;
    settings::Settings s;
    s.recordings.folder = "  " + dir.path().string() + " ";
    const auto samples = tone(1600);
    auto path = save_audio(s, samples);
    ASSERT_TRUE(path);
    const stdfs::path p(*path);
    EXPECT_EQ(p.parent_path(), dir.path() / "Transcribe");
    EXPECT_EQ(p.filename().string().rfind("qvr-", 0), 0u);
    // The answer comes before the file; wait (bounded) for the save thread to finish.
    testkit::wait_for([&] { return stdfs::exists(p); }, std::chrono::seconds(10));
    EXPECT_TRUE(stdfs::exists(p));
}

}  // namespace
}  // namespace mondrel::dictation
