#include "audio/opus.hpp"

#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <random>

#include "audio/dsp.hpp"
#include "audio/ogg.hpp"
#include "core/process.hpp"
#include "testkit/testkit.hpp"

namespace opus = mondrel::audio::opus;
namespace ogg = mondrel::audio::ogg;
namespace dsp = mondrel::audio::dsp;
using mondrel::testkit::TempDir;
using Bytes = std::vector<std::uint8_t>;
namespace stdfs = std::filesystem;

namespace {

// Speech-like test signal: a few harmonics under a syllable-rate envelope, plus a little noise.
std::vector<std::int16_t> speechy(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 300.0f);
    std::vector<std::int16_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        const double env = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4 * t);
        double x = 0;
        for (int h = 1; h <= 5; ++h) x += std::sin(2 * std::numbers::pi * 140 * h * t) / h;
        v[i] = static_cast<std::int16_t>(std::clamp(6000.0 * env * x + noise(rng), -32768.0, 32767.0));
    }
    return v;
}

std::vector<std::int16_t> tone(std::size_t n, double freq, double amp) {
    std::vector<std::int16_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::int16_t>(amp * std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / 16000.0));
    return v;
}

void write_spool(const stdfs::path& p, const std::vector<std::int16_t>& samples) {
    std::ofstream f(p, std::ios::binary);
    for (std::int16_t s : samples) {
        f.put(static_cast<char>(s & 0xff));
        f.put(static_cast<char>((s >> 8) & 0xff));
    }
}

Bytes read_bytes(const stdfs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

void write_bytes(const stdfs::path& p, const Bytes& b) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::vector<std::int16_t> read_pcm(const stdfs::path& p) {
    const Bytes b = read_bytes(p);
    std::vector<std::int16_t> v(b.size() / 2);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
    return v;
}

std::vector<ogg::Page> read_pages(const Bytes& bytes) {
    ogg::PageReader reader(ogg::from_bytes(bytes));
    std::vector<ogg::Page> pages;
    for (;;) {
        auto page = reader.next();
        EXPECT_TRUE(page) << page.error().message;
        if (!page || !*page) return pages;
        pages.push_back(std::move(**page));
    }
}

std::size_t packets_on(const ogg::Page& p) {
    return static_cast<std::size_t>(std::count_if(p.lacing.begin(), p.lacing.end(), [](std::uint8_t v) { return v < 255; }));
}

Bytes opus_head(int channels) {
    return {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, static_cast<std::uint8_t>(channels), 0x38, 0x01, 0x80, 0x3e, 0, 0, 0, 0, 0};
}

const Bytes kTags = [] {
    Bytes b{'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 18, 0, 0, 0};
    for (char c : std::string("Quevra Voice 0.7.8")) b.push_back(static_cast<std::uint8_t>(c));
    b.insert(b.end(), {0, 0, 0, 0});
    return b;
}();

struct Layout {
    std::vector<std::size_t> lengths;        // samples per spool
    std::vector<std::int64_t> granules;      // of the audio pages
    std::vector<std::size_t> packets;        // per audio page
    std::uint64_t duration_ms;
};

const Layout kLayouts[] = {
    {{0}, {312}, {1}, 0},
    {{16000}, {48312}, {50}, 1000},
    {{16001}, {48312, 48315}, {50, 1}, 1000},
    {{16000, 8000}, {48312}, {50}, 1000},
};

std::string describe(const Layout& l) {
    std::string s;
    for (auto n : l.lengths) s += std::to_string(n) + " ";
    return s;
}

class WrittenFile : public ::testing::Test {
protected:
    TempDir dir;

    stdfs::path write(const Layout& l) {
        std::vector<stdfs::path> spools;
        for (std::size_t c = 0; c < l.lengths.size(); ++c) {
            spools.push_back(dir / ("spool" + std::to_string(c) + ".pcm"));
            write_spool(spools.back(), speechy(l.lengths[c], static_cast<unsigned>(c + 1)));
        }
        const auto out = dir / "out.ogg";
        auto ms = opus::write_spools(spools, out);
        EXPECT_TRUE(ms) << ms.error().message;
        if (ms) {
            EXPECT_EQ(*ms, l.duration_ms);
        }
        return out;
    }
};

TEST_F(WrittenFile, PagesHeadersAndGranules) {
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(describe(l));
        const auto pages = read_pages(read_bytes(write(l)));
        ASSERT_EQ(pages.size(), 2 + l.granules.size());
        const int channels = static_cast<int>(l.lengths.size());
        EXPECT_EQ(pages[0].flags, ogg::kBeginOfStream);
        EXPECT_EQ(pages[0].granule, 0);
        EXPECT_EQ(pages[0].body, opus_head(channels));
        EXPECT_EQ(pages[1].flags, 0);
        EXPECT_EQ(pages[1].granule, 0);
        EXPECT_EQ(pages[1].body, kTags);
        EXPECT_EQ(pages[1].lacing.size(), 1u);
        for (std::size_t i = 0; i < l.granules.size(); ++i) {
            const auto& p = pages[2 + i];
            SCOPED_TRACE(i);
            EXPECT_EQ(p.granule, l.granules[i]);
            EXPECT_EQ(packets_on(p), l.packets[i]);
            EXPECT_EQ(p.flags, i + 1 == l.granules.size() ? ogg::kEndOfStream : 0);
        }
        for (std::size_t i = 0; i < pages.size(); ++i) {
            EXPECT_EQ(pages[i].sequence, i);
            EXPECT_EQ(pages[i].serial, pages[0].serial);
        }
    }
}

TEST_F(WrittenFile, OtherPlayersAcceptIt) {
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(describe(l));
        const auto file = write(l);
        auto info = mondrel::proc::run({"opusinfo", file.string()});
        ASSERT_TRUE(info) << "opusinfo (opus-tools) is needed: " << info.error().message;
        EXPECT_EQ(info->exit_code, 0) << info->out << info->err;
        const std::string all = info->out + info->err;
        EXPECT_NE(all.find("Pre-skip: 312"), std::string::npos) << all;
        EXPECT_NE(all.find("Channels: " + std::to_string(l.lengths.size())), std::string::npos) << all;
        EXPECT_NE(all.find("Original sample rate: 16000 Hz"), std::string::npos) << all;
        EXPECT_EQ(all.find("WARNING"), std::string::npos) << all;
        EXPECT_EQ(all.find("ERROR"), std::string::npos) << all;

        const auto wav = dir / "dec.wav";
        auto dec = mondrel::proc::run({"opusdec", "--quiet", file.string(), wav.string()});
        ASSERT_TRUE(dec) << "opusdec (opus-tools) is needed: " << dec.error().message;
        ASSERT_EQ(dec->exit_code, 0) << dec->err;
        const auto decoded = dsp::parse_wav(read_bytes(wav));
        ASSERT_TRUE(decoded);
        const double seconds = static_cast<double>(decoded->samples.size()) / decoded->rate;
        const double want = static_cast<double>(*std::max_element(l.lengths.begin(), l.lengths.end())) / 16000.0;
        EXPECT_NEAR(seconds, want, 0.020);
    }
}

TEST_F(WrittenFile, ReadsBackWholePacketsLessThePreSkip) {
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(describe(l));
        const auto file = write(l);
        const std::size_t longest = *std::max_element(l.lengths.begin(), l.lengths.end());
        const std::size_t packets = std::max<std::size_t>(1, (longest + 319) / 320);
        const std::size_t want = packets * 320 - 104;
        auto mono = opus::decode_mono(file);
        ASSERT_TRUE(mono) << mono.error().message;
        EXPECT_EQ(mono->size(), want);
        std::vector<stdfs::path> outs{dir / "c0.pcm", dir / "c1.pcm"};
        auto channels = opus::split_channels(file, outs);
        ASSERT_TRUE(channels) << channels.error().message;
        EXPECT_EQ(*channels, static_cast<int>(l.lengths.size()));
        for (int c = 0; c < *channels; ++c) EXPECT_EQ(read_pcm(outs[static_cast<std::size_t>(c)]).size(), want);
    }
}

double correlation(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b, std::size_t from,
                   std::size_t to) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = from; i < to; ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return ab / std::sqrt(aa * bb);
}

TEST_F(WrittenFile, ToneComesBackAlignedAndTheShortChannelFallsSilent) {
    const auto in0 = tone(16000, 440, 12000);
    const auto in1 = tone(8000, 440, 12000);
    write_spool(dir / "a.pcm", in0);
    write_spool(dir / "b.pcm", in1);
    ASSERT_TRUE(opus::write_spools({dir / "a.pcm", dir / "b.pcm"}, dir / "pair.ogg"));
    ASSERT_TRUE(opus::split_channels(dir / "pair.ogg", {dir / "c0.pcm", dir / "c1.pcm"}));
    const auto out0 = read_pcm(dir / "c0.pcm");
    const auto out1 = read_pcm(dir / "c1.pcm");
    // Aligned with the input: a pre-skip off by 104 samples (a quarter turn at 440 Hz) fails this.
    EXPECT_GE(correlation(in0, out0, 1000, 15000), 0.8);
    EXPECT_GE(correlation(in1, out1, 1000, 7500), 0.8);
    double loud = 0, after = 0;
    for (std::size_t i = 1000; i < 7500; ++i) loud = std::max(loud, std::fabs(double(out1[i])));
    for (std::size_t i = 8500; i < out1.size(); ++i) after = std::max(after, std::fabs(double(out1[i])));
    EXPECT_GT(loud, 8000);
    EXPECT_LT(after, 300) << "channel 1 should be silent after 0.5 s";
}

// An Ogg stream of the given packets, one per page, the last page flagged end of stream.
Bytes stream_of(const std::vector<Bytes>& packets) {
    ogg::PageWriter w(7);
    Bytes out;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        w.add_packet(packets[i], 0, i == 0, i + 1 == packets.size());
        const Bytes page = w.close_page();
        out.insert(out.end(), page.begin(), page.end());
    }
    return out;
}

TEST_F(WrittenFile, HeaderOnlyFileHasNoAudio) {
    write_bytes(dir / "h.ogg", stream_of({opus_head(2), kTags}));
    auto channels = opus::split_channels(dir / "h.ogg", {dir / "c0.pcm"});  // one path is enough: nothing to write
    ASSERT_TRUE(channels) << channels.error().message;
    EXPECT_EQ(*channels, 2);
    EXPECT_FALSE(stdfs::exists(dir / "c0.pcm"));
    auto mono = opus::decode_mono(dir / "h.ogg");
    ASSERT_TRUE(mono);
    EXPECT_TRUE(mono->empty());
}

// Recomputes a page's checksum after a test changed its header.
void fix_crc(Bytes& b, std::size_t page_at) {
    const std::size_t segs = b[page_at + 26];
    std::size_t body = 0;
    for (std::size_t i = 0; i < segs; ++i) body += b[page_at + 27 + i];
    ogg_page og{b.data() + page_at, static_cast<long>(27 + segs), b.data() + page_at + 27 + segs, static_cast<long>(body)};
    ogg_page_checksum_set(&og);
}

TEST_F(WrittenFile, DamagedFilesGiveTheirSentences) {
    const Bytes good = read_bytes(write(kLayouts[1]));
    const std::size_t second_page = 28 + 19;
    const struct {
        const char* name;
        Bytes bytes;
        std::string want;
    } cases[] = {
        {"zero bytes", {}, "Empty audio file"},
        {"no capture pattern", [&] { Bytes b = good; b[0] = 'X'; return b; }(), "No Ogg capture pattern found"},
        {"version 1", [&] { Bytes b = good; b[4] = 1; return b; }(), "A non zero stream structure version was passed"},
        {"flipped body byte", [&] { Bytes b = good; b[40] ^= 0x10; return b; }(), "CRC32 hash mismatch"},
        {"cut inside a page", Bytes(good.begin(), good.begin() + 200), "I/O error"},
        {"cut inside a header", Bytes(good.begin(), good.begin() + 20), "I/O error"},
        {"continued page without a packet to continue",
         [&] { Bytes b = good; b[second_page + 5] |= ogg::kContinued; fix_crc(b, second_page); return b; }(),
         "Constraint violated"},
        {"garbage", Bytes(300, 0x55), "No Ogg capture pattern found"},
        {"18-byte OpusHead", stream_of({[] { Bytes h = opus_head(1); h.pop_back(); return h; }(), kTags}), "Not an Opus file"},
        {"not Opus", stream_of({Bytes{'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}),
         "Not an Opus file"},
        {"3 channels", stream_of({opus_head(3), kTags}), "3 channels"},
        {"0 channels", stream_of({opus_head(0), kTags}), "0 channels"},
        {"undecodable packet", stream_of({opus_head(1), kTags, Bytes{0xff}}), "opus decode: error -4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(dir / "bad.ogg", c.bytes);
        auto mono = opus::decode_mono(dir / "bad.ogg");
        ASSERT_FALSE(mono);
        EXPECT_EQ(mono.error().message, c.want);
        auto split = opus::split_channels(dir / "bad.ogg", {dir / "c0.pcm", dir / "c1.pcm"});
        ASSERT_FALSE(split);
        EXPECT_EQ(split.error().message, c.want);
    }
    EXPECT_EQ(opus::decode_mono(dir / "missing.ogg").error().message, "The audio is gone");
    EXPECT_EQ(opus::split_channels(dir / "missing.ogg", {dir / "c0.pcm"}).error().message, "The audio is gone");
}

TEST_F(WrittenFile, SplitNeedsAPathPerChannel) {
    const auto file = write(kLayouts[3]);
    auto split = opus::split_channels(file, {dir / "c0.pcm"});
    ASSERT_FALSE(split);
    EXPECT_EQ(split.error().message, "2 channels");
}

TEST_F(WrittenFile, WritingErrors) {
    write_spool(dir / "a.pcm", speechy(100, 1));
    auto missing = opus::write_spools({dir / "a.pcm", dir / "nope.pcm"}, dir / "out.ogg");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Couldn't read the recording: No such file or directory (os error 2)");
    auto no_folder = opus::write_spools({dir / "a.pcm"}, dir / "no" / "out.ogg");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().message, "Couldn't write the audio: No such file or directory (os error 2)");
}

TEST_F(WrittenFile, EveryTruncationGivesASentenceOrLess) {
    write_spool(dir / "a.pcm", speechy(1000, 3));
    write_spool(dir / "b.pcm", speechy(700, 4));
    ASSERT_TRUE(opus::write_spools({dir / "a.pcm", dir / "b.pcm"}, dir / "small.ogg"));
    const Bytes full = read_bytes(dir / "small.ogg");
    const std::size_t whole = opus::decode_mono(dir / "small.ogg")->size();
    for (std::size_t len = 0; len < full.size(); ++len) {
        write_bytes(dir / "cut.ogg", Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(len)));
        auto mono = opus::decode_mono(dir / "cut.ogg");
        if (mono) {
            EXPECT_LT(mono->size(), whole) << len;
        } else {
            EXPECT_FALSE(mono.error().message.empty()) << len;
        }
        auto split = opus::split_channels(dir / "cut.ogg", {dir / "c0.pcm", dir / "c1.pcm"});
        if (!split) {
            EXPECT_FALSE(split.error().message.empty()) << len;
        }
    }
}

TEST(EncodeTake, SameLayoutFromMemory) {
    std::vector<float> take(16001);
    for (std::size_t i = 0; i < take.size(); ++i) take[i] = 0.4f * std::sin(static_cast<float>(i) * 0.17f);
    take[10] = 3.0f;  // beyond full scale: clamped
    take[11] = -3.0f;
    take[12] = std::nanf("");
    auto stream = opus::encode_take(take);
    ASSERT_TRUE(stream) << stream.error().message;
    const auto pages = read_pages(*stream);
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pages[0].body, opus_head(1));
    EXPECT_EQ(pages[1].body, kTags);
    EXPECT_EQ(pages[2].granule, 48312);
    EXPECT_EQ(packets_on(pages[2]), 50u);
    EXPECT_EQ(pages[3].granule, 48315);
    EXPECT_EQ(pages[3].flags, ogg::kEndOfStream);

    auto decoding = opus::Decoding::from_bytes(*stream);
    ASSERT_TRUE(decoding);
    auto mono = opus::decode_mono(*decoding);
    ASSERT_TRUE(mono) << mono.error().message;
    ASSERT_EQ(mono->size(), 51u * 320 - 104);
    // In step with the take (the clamped and NaN samples are long gone by then).
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 1000; i < 15000; ++i) {
        ab += double(take[i]) * (*mono)[i];
        aa += double(take[i]) * take[i];
        bb += double((*mono)[i]) * (*mono)[i];
    }
    EXPECT_GE(ab / std::sqrt(aa * bb), 0.8);
    EXPECT_EQ(opus::tags_header(), kTags);
}

TEST(EncodeTake, EmptyTakeIsOnePacketOfSilence) {
    auto stream = opus::encode_take({});
    ASSERT_TRUE(stream);
    const auto pages = read_pages(*stream);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[2].granule, 312);
    EXPECT_EQ(packets_on(pages[2]), 1u);
}

}  // namespace
