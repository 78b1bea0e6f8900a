#include "audio/mf.hpp"

#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "core/process.hpp"
#include "testkit/fakes/audio_writers.hpp"
#include "testkit/testkit.hpp"

namespace mf = mondrel::audio::mf;
namespace opus = mondrel::audio::opus;
namespace platform = mondrel::platform;
using mondrel::testkit::TempDir;
using platform::AudioContainer;
namespace stdfs = std::filesystem;
using Samples = std::vector<std::int16_t>;

namespace {

void write_spool(const stdfs::path& p, const Samples& samples) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
}

Samples noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-12000, 12000);
    Samples v(n);
    for (auto& s : v) s = static_cast<std::int16_t>(d(rng));
    return v;
}

// An Ogg Opus file of `samples` per channel; returns the samples each channel keeps when read.
std::size_t make_note(const TempDir& dir, const stdfs::path& out, int channels, std::size_t samples) {
    std::vector<stdfs::path> spools;
    for (int c = 0; c < channels; ++c) {
        spools.push_back(dir / std::string("s").append(std::to_string(c)).append(".pcm"));
        write_spool(spools.back(), noise(samples, static_cast<unsigned>(c + 10)));
    }
    EXPECT_TRUE(opus::write_spools(spools, out));
    return std::max<std::size_t>(1, (samples + 319) / 320) * 320 - 104;
}

TEST(Upsample3x, InterpolatesTowardZero) {
    const struct {
        std::int16_t from, to;
        Samples want;
    } cases[] = {
        {0, 300, {100, 200, 300}}, {0, -300, {-100, -200, -300}}, {0, 1, {0, 0, 1}},
        {0, -1, {0, 0, -1}},       {-32768, 32767, {-10923, 10922, 32767}},
    };
    for (const auto& c : cases) {
        Samples prev{c.from}, out;
        const Samples block{c.to};
        mf::upsample_3x(block, 1, prev, out);
        EXPECT_EQ(out, c.want) << c.from << " -> " << c.to;
        EXPECT_EQ(prev, block);
    }
    // The first block starts from its own first frame; stereo channels stay apart.
    Samples prev, out;
    mf::upsample_3x(Samples{10, -10, 13, -16}, 2, prev, out);
    EXPECT_EQ(out, (Samples{10, -10, 10, -10, 10, -10, 11, -12, 12, -14, 13, -16}));
    EXPECT_EQ(prev, (Samples{13, -16}));
}

TEST(ExportFile, BlocksAndTimesReachTheWriter) {
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        TempDir dir;
        const std::size_t kept = make_note(dir, dir / "n.ogg", channels, 16000);
        platform::FakeAudioWriters writers;
        const auto st = mf::export_file(dir / "n.ogg", dir / "n.m4a", AudioContainer::Mp3, writers);
        ASSERT_TRUE(st) << st.error().message;
        ASSERT_EQ(writers.made.size(), 1u);
        const auto& rec = *writers.made[0];
        EXPECT_EQ(rec.path, dir / "n.m4a");
        EXPECT_EQ(rec.container, AudioContainer::Mp3);
        EXPECT_EQ(rec.channels, channels);
        EXPECT_TRUE(rec.finished);
        ASSERT_EQ(rec.blocks.size(), 50u);

        // The first block is what outlived the pre-skip (216 of 320 samples), then 960 frames.
        std::int64_t time = 0;
        std::size_t frames = 0;
        for (std::size_t i = 0; i < rec.blocks.size(); ++i) {
            const auto& b = rec.blocks[i];
            const std::size_t n = b.samples.size() / static_cast<std::size_t>(channels);
            EXPECT_EQ(n, i == 0 ? 648u : 960u) << i;
            EXPECT_EQ(b.time, time) << i;
            EXPECT_EQ(b.duration, static_cast<std::int64_t>(n) * 10'000'000 / 48000) << i;
            time = static_cast<std::int64_t>(frames + n) * 10'000'000 / 48000;
            frames += n;
        }
        EXPECT_EQ(frames, 3 * kept);
        EXPECT_EQ(rec.blocks[1].duration, 200'000);

        // The first three output frames equal the first kept frame.
        auto dec = opus::Decoding::open(dir / "n.ogg");
        ASSERT_TRUE(dec);
        auto first = dec->next();
        ASSERT_TRUE(first && *first);
        const auto& out = rec.blocks[0].samples;
        for (int f = 0; f < 3; ++f)
            for (int c = 0; c < channels; ++c)
                EXPECT_EQ(out[static_cast<std::size_t>(f * channels + c)], (**first)[static_cast<std::size_t>(c)]);
    }
}

// The note file with its pre-skip raised to `pre_skip` (48 kHz units).
void set_pre_skip(const stdfs::path& p, std::uint16_t pre_skip) {
    std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
    std::vector<unsigned char> page(28 + 19);
    f.read(reinterpret_cast<char*>(page.data()), static_cast<std::streamsize>(page.size()));
    page[28 + 10] = static_cast<unsigned char>(pre_skip);
    page[28 + 11] = static_cast<unsigned char>(pre_skip >> 8);
    ogg_page og{page.data(), 28, page.data() + 28, 19};
    ogg_page_checksum_set(&og);
    f.seekp(0);
    f.write(reinterpret_cast<const char*>(page.data()), static_cast<std::streamsize>(page.size()));
}

TEST(ExportFile, AllPreSkipIsEmptyAndWritesNothing) {
    TempDir dir;
    make_note(dir, dir / "n.ogg", 1, 600);  // two packets: 640 samples
    set_pre_skip(dir / "n.ogg", 3 * 640);
    platform::FakeAudioWriters fake;
    auto st = mf::export_file(dir / "n.ogg", dir / "n.m4a", AudioContainer::M4a, fake);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "The audio is empty");
    EXPECT_TRUE(fake.made.empty());
    platform::FfmpegAudioWriters real;
    st = mf::export_file(dir / "n.ogg", dir / "n.m4a", AudioContainer::M4a, real);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "The audio is empty");
    EXPECT_FALSE(stdfs::exists(dir / "n.m4a"));
}

TEST(ExportFile, FailuresGiveTheirSentences) {
    TempDir dir;
    make_note(dir, dir / "n.ogg", 2, 3200);
    const platform::MediaFailure oops{-5, "Input/output error"};
    EXPECT_EQ(oops.text(), "Input/output error (0xFFFFFFFB)");
    EXPECT_EQ((platform::MediaFailure{0x1234, ""}).text(), "0x00001234");

    platform::FakeAudioWriters refuse;
    refuse.fail_create = platform::StepFailure{"begin", oops};
    auto st = mf::export_file(dir / "n.ogg", dir / "o.mp3", AudioContainer::Mp3, refuse);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "begin: Input/output error (0xFFFFFFFB)");

    platform::FakeAudioWriters bad_write;
    bad_write.fail_write = oops;
    st = mf::export_file(dir / "n.ogg", dir / "o.mp3", AudioContainer::Mp3, bad_write);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "Input/output error (0xFFFFFFFB)");
    ASSERT_EQ(bad_write.made.size(), 1u);
    EXPECT_TRUE(bad_write.made[0]->released);
    EXPECT_FALSE(bad_write.made[0]->finished);

    platform::FakeAudioWriters bad_finish;
    bad_finish.fail_finish = oops;
    st = mf::export_file(dir / "n.ogg", dir / "o.mp3", AudioContainer::Mp3, bad_finish);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "Couldn't finish the file: Input/output error (0xFFFFFFFB)");

    platform::FakeAudioWriters fake;
    st = mf::export_file(dir / "gone.ogg", dir / "o.mp3", AudioContainer::Mp3, fake);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "The audio is gone");

    // A damaged page after the first kept block: the Ogg reader's text alone.
    std::ifstream in(dir / "n.ogg", std::ios::binary);
    std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
    bytes.resize(bytes.size() - 10);
    std::ofstream(dir / "cut.ogg", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    st = mf::export_file(dir / "cut.ogg", dir / "o.mp3", AudioContainer::Mp3, fake);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "I/O error");
}

TEST(ExportFile, FfmpegSetupFailures) {
    TempDir dir;
    make_note(dir, dir / "n.ogg", 1, 3200);
    platform::FfmpegAudioWriters no_aac("no-such-aac-encoder", "no-such-mp3-encoder");
    for (auto container : {AudioContainer::M4a, AudioContainer::Mp3}) {
        auto st = mf::export_file(dir / "n.ogg", dir / "o.out", container, no_aac);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message, "This encoder isn't available on this PC: Encoder not found (0xBCB1BA08)");
    }
    platform::FfmpegAudioWriters writers;
    auto st = mf::export_file(dir / "n.ogg", dir / "missing" / "o.m4a", AudioContainer::M4a, writers);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "Couldn't create the file: No such file or directory (0xFFFFFFFE)");
}

TEST(ExportFile, OtherPlayersReadTheExports) {
    TempDir dir;
    const struct {
        AudioContainer container;
        const char* ext;
        const char* codec;
    } formats[] = {{AudioContainer::M4a, "m4a", "aac"}, {AudioContainer::Mp3, "mp3", "mp3"}};
    platform::FfmpegAudioWriters writers;
    for (int channels : {1, 2}) {
        const auto note = dir / std::string("n").append(std::to_string(channels)).append(".ogg");
        const std::size_t kept = make_note(dir, note, channels, 3 * 16000 + 77);
        for (const auto& f : formats) {
            SCOPED_TRACE(std::string(f.ext) + " x" + std::to_string(channels));
            const auto out = dir / ("out" + std::to_string(channels) + "." + f.ext);
            const auto st = mf::export_file(note, out, f.container, writers);
            ASSERT_TRUE(st) << st.error().message;
            auto probe = mondrel::proc::run({"ffprobe", "-v", "error", "-show_entries",
                                             "stream=codec_name,sample_rate,channels,bit_rate:format=duration,bit_rate",
                                             "-of", "json", out.string()});
            ASSERT_TRUE(probe) << "ffprobe (ffmpeg) is needed: " << probe.error().message;
            ASSERT_EQ(probe->exit_code, 0) << probe->err;
            const auto j = nlohmann::json::parse(probe->out);
            const auto& s = j["streams"][0];
            EXPECT_EQ(s["codec_name"], f.codec);
            EXPECT_EQ(s["sample_rate"], "48000");
            EXPECT_EQ(s["channels"], channels);
            const double bitrate = std::stod(s["bit_rate"].get<std::string>());
            EXPECT_NEAR(bitrate, 128000, 128000 * 0.1) << probe->out;
            const double duration = std::stod(j["format"]["duration"].get<std::string>());
            EXPECT_NEAR(duration, static_cast<double>(kept) / 16000.0, 0.050) << probe->out;
        }
    }
}

}  // namespace
