#include "audio/dsp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace dsp = mondrel::audio::dsp;
using Bytes = std::vector<std::uint8_t>;

namespace {

// ---- filter design ------------------------------------------------------------------------

TEST(DesignLowpass, TapCountsAreOddSymmetricAndSumToOne) {
    const struct {
        std::uint32_t rate;
        std::size_t taps;
    } cases[] = {{44100, 45}, {48000, 49}, {32000, 33}, {22050, 23}, {96000, 97},
                 {8000, 15},  {11025, 15}, {192000, 127}, {16000, 17}, {0, 15}, {4000000000u, 127}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const auto h = dsp::design_lowpass(c.rate);
        ASSERT_EQ(h.size(), c.taps);
        double sum = 0;
        for (std::size_t i = 0; i < h.size(); ++i) {
            EXPECT_EQ(h[i], h[h.size() - 1 - i]) << "tap " << i;
            sum += h[i];
        }
        EXPECT_NEAR(sum, 1.0, 1e-5);
        // The centre tap is the largest: a low-pass, not a band-pass.
        for (float t : h) EXPECT_LE(t, h[h.size() / 2]);
    }
}

// ---- resampling ---------------------------------------------------------------------------

std::vector<float> sine(double freq, std::uint32_t rate, std::size_t n, double amp = 0.5) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / rate));
    return v;
}

TEST(Resample16k, OutputLengths) {
    const struct {
        std::size_t n;
        std::uint32_t rate;
        std::size_t out;
    } cases[] = {{0, 48000, 0},      {0, 16000, 0},      {0, 8000, 0},       {48000, 48000, 16000},
                 {44100, 44100, 16000}, {1000, 44100, 362}, {1000, 8000, 2000}, {1000, 16000, 1000},
                 {22050, 22050, 16000}, {3, 48000, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " @ " + std::to_string(c.rate));
        EXPECT_EQ(dsp::resample_16k(std::vector<float>(c.n, 0.25f), c.rate).size(), c.out);
    }
}

TEST(Resample16k, SixteenKilohertzIsAnExactCopy) {
    std::vector<float> in = sine(440, 16000, 1000);
    in[3] = 1.5f;  // out of range values are not clipped either
    EXPECT_EQ(dsp::resample_16k(in, 16000), in);
}

TEST(Resample16k, ConstantStaysConstantAwayFromTheEdges) {
    const std::vector<float> in(4800, 0.5f);
    const auto out = dsp::resample_16k(in, 48000);
    ASSERT_EQ(out.size(), 1600u);
    // 49 taps reach 24 input samples (8 outputs) to each side.
    for (std::size_t i = 8; i + 8 < out.size(); ++i) EXPECT_NEAR(out[i], 0.5f, 1e-6f) << i;
    EXPECT_LT(out.front(), 0.45f);  // the filter reaches past the start and falls towards zero
}

// Largest deviation from the expected 16 kHz tone, away from the edges.
float worst_error(const std::vector<float>& out, double freq, double amp) {
    const auto want = sine(freq, 16000, out.size(), amp);
    float worst = 0;
    for (std::size_t i = 100; i + 100 < out.size(); ++i) worst = std::max(worst, std::fabs(out[i] - want[i]));
    return worst;
}

TEST(Resample16k, ToneKeepsItsPhaseAndLevelAtEveryRate) {
    // A centred filter adds no delay: a 1 kHz tone comes out in step with the ideal one.
    // Upsampling interpolates linearly between two input samples, hence the looser bound.
    const struct {
        std::uint32_t rate;
        float bound;
    } cases[] = {{8000, 0.04f}, {11025, 0.025f}, {22050, 0.01f}, {44100, 0.01f}, {48000, 0.01f}, {96000, 0.01f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const auto out = dsp::resample_16k(sine(1000, c.rate, c.rate), c.rate);
        ASSERT_EQ(out.size(), 16000u);
        EXPECT_LT(worst_error(out, 1000, 0.5), c.bound);
    }
}

TEST(Resample16k, ToneAboveTheCutoffIsRemoved) {
    // 12 kHz would fold back to 4 kHz without the anti-alias filter.
    const auto out = dsp::resample_16k(sine(12000, 48000, 48000), 48000);
    float peak = 0;
    for (std::size_t i = 100; i + 100 < out.size(); ++i) peak = std::max(peak, std::fabs(out[i]));
    EXPECT_LT(peak, 0.01f);
}

TEST(Resample16k, AbsurdRatesDoNotBlowUp) {
    const std::vector<float> in(1000, 0.5f);
    EXPECT_TRUE(dsp::resample_16k(in, 0).empty());
    EXPECT_EQ(dsp::resample_16k(std::vector<float>(1'000'000, 0.5f), 4'000'000'000u).size(), 4u);
    EXPECT_EQ(dsp::resample_16k(in, 1000).size(), 16000u);
}

// ---- WAV reading ----------------------------------------------------------------------------

void put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_id(Bytes& b, const char* id) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(id[i]));
}

Bytes chunk(const char* id, const Bytes& body, std::uint32_t declared, bool pad) {
    Bytes b;
    put_id(b, id);
    put32(b, declared);
    b.insert(b.end(), body.begin(), body.end());
    if (pad) b.push_back(0);
    return b;
}
Bytes chunk(const char* id, const Bytes& body) {
    return chunk(id, body, static_cast<std::uint32_t>(body.size()), body.size() % 2 == 1);
}

Bytes fmt_body(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, std::size_t size = 16,
               std::uint16_t tag = 1) {
    Bytes b;
    put16(b, tag);
    put16(b, channels);
    put32(b, rate);
    put32(b, rate * channels * bits / 8);
    put16(b, static_cast<std::uint16_t>(channels * bits / 8));
    put16(b, bits);
    b.resize(size, 0);
    return b;
}

Bytes pcm(std::initializer_list<std::int16_t> values) {
    Bytes b;
    for (auto v : values) put16(b, static_cast<std::uint16_t>(v));
    return b;
}

Bytes riff(std::initializer_list<Bytes> chunks, const char* form = "WAVE") {
    Bytes b;
    put_id(b, "RIFF");
    put32(b, 0);  // never read
    put_id(b, form);
    for (const auto& c : chunks) b.insert(b.end(), c.begin(), c.end());
    return b;
}

TEST(ParseWav, StereoFramesAreAveraged) {
    const auto wav = dsp::parse_wav(riff({chunk("fmt ", fmt_body(2, 44100, 16)),
                                          chunk("data", pcm({16384, -16384, 32767, 32767, -32768, -32768, 0, 1}))}));
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->rate, 44100u);
    EXPECT_EQ(wav->samples, (std::vector<float>{0.0f, 32767.0f / 32768.0f, -1.0f, 1.0f / 65536.0f}));
}

TEST(ParseWav, LongFormatOddListChunkAndTrailingByte) {
    Bytes data = pcm({1000, -2000, 3000, 4000});
    data.push_back(0x7f);  // half of a frame: dropped
    const Bytes list = {'I', 'N', 'F', 'O', 'a', 'b', 'c', 'd', 'e'};  // 9 bytes, padded to 10
    const auto wav = dsp::parse_wav(riff({chunk("fmt ", fmt_body(2, 22050, 16, 18)), chunk("LIST", list),
                                          chunk("data", data, static_cast<std::uint32_t>(data.size()), false)}));
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->rate, 22050u);
    EXPECT_EQ(wav->samples, (std::vector<float>{-500.0f / 32768, 3500.0f / 32768}));
}

TEST(ParseWav, LaterFormatReplacesEarlierAndShortFormatIsSkipped) {
    const auto later = dsp::parse_wav(riff(
        {chunk("fmt ", fmt_body(1, 8000, 8)), chunk("fmt ", fmt_body(1, 11025, 16)), chunk("data", pcm({16384}))}));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->rate, 11025u);
    EXPECT_EQ(later->samples, std::vector<float>{0.5f});

    // A 14-byte "fmt " cannot say anything: the earlier one stays in force.
    const auto skipped = dsp::parse_wav(riff({chunk("fmt ", fmt_body(1, 11025, 16)),
                                              chunk("fmt ", fmt_body(1, 8000, 8, 14)), chunk("data", pcm({16384}))}));
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->rate, 11025u);
}

TEST(ParseWav, RatesAreReturnedAsWrittenFromOneThousandHertzUp) {
    const struct {
        std::uint32_t rate;
        bool usable;
    } cases[] = {{0, false}, {1, false}, {999, false}, {1000, true}, {44100, true}, {4'000'000'000u, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const auto wav = dsp::parse_wav(riff({chunk("fmt ", fmt_body(1, c.rate, 16)), chunk("data", pcm({1, 2}))}));
        ASSERT_EQ(wav.has_value(), c.usable);
        if (wav) {
            EXPECT_EQ(wav->rate, c.rate);
        }
    }
}

TEST(ParseWav, UnusableBytesGiveNothing) {
    const Bytes good = riff({chunk("fmt ", fmt_body(1, 16000, 16)), chunk("data", pcm({1, 2, 3}))});
    ASSERT_TRUE(dsp::parse_wav(good));
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"8-bit", riff({chunk("fmt ", fmt_body(1, 16000, 8)), chunk("data", pcm({1, 2}))})},
        {"24-bit", riff({chunk("fmt ", fmt_body(1, 16000, 24)), chunk("data", pcm({1, 2, 3}))})},
        {"float", riff({chunk("fmt ", fmt_body(1, 16000, 32, 16, 3)), chunk("data", pcm({1, 2}))})},
        {"19 bytes", Bytes(good.begin(), good.begin() + 19)},
        {"empty", Bytes{}},
        {"data before fmt", riff({chunk("data", pcm({1, 2})), chunk("fmt ", fmt_body(1, 16000, 16))})},
        {"zero channels", riff({chunk("fmt ", fmt_body(0, 16000, 16)), chunk("data", pcm({1, 2}))})},
        {"no data chunk", riff({chunk("fmt ", fmt_body(1, 16000, 16)), chunk("LIST", Bytes(8, 0))})},
        {"RIFF without WAVE", riff({chunk("fmt ", fmt_body(1, 16000, 16)), chunk("data", pcm({1, 2}))}, "AVI ")},
        {"RIFX", [&] { Bytes b = good; b[3] = 'X'; return b; }()},
        {"huge LIST before data",
         riff({chunk("fmt ", fmt_body(1, 16000, 16)), chunk("LIST", Bytes(4, 0), 0xFFFFFFFFu, false),
               chunk("data", pcm({1, 2}))})},
        {"huge fmt", riff({chunk("fmt ", fmt_body(1, 16000, 16), 0xFFFFFFFEu, false), chunk("data", pcm({1, 2}))})},
    };
    for (const auto& c : cases) EXPECT_FALSE(dsp::parse_wav(c.bytes)) << c.name;
}

TEST(ParseWav, StreamedDataChunkIsReadAsFarAsTheBytesGo) {
    const Bytes data = pcm({8192, -8192, 16384});
    const auto wav = dsp::parse_wav(riff({chunk("fmt ", fmt_body(1, 48000, 16)), chunk("data", data, 0xFFFFFFFFu, false)}));
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->samples, (std::vector<float>{0.25f, -0.25f, 0.5f}));
}

TEST(ParseWav, EveryTruncationGivesNothingOrFewerSamples) {
    const Bytes full = riff({chunk("fmt ", fmt_body(2, 16000, 16, 18)), chunk("LIST", Bytes(5, 'x')),
                             chunk("data", pcm({100, 200, 300, 400, 500, 600, 700, 800}))});
    const auto whole = dsp::parse_wav(full);
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->samples.size(), 4u);
    for (std::size_t len = 0; len < full.size(); ++len) {
        const auto part = dsp::parse_wav(std::span(full).first(len));
        if (!part) continue;
        ASSERT_LT(part->samples.size(), whole->samples.size()) << len;
        EXPECT_TRUE(std::equal(part->samples.begin(), part->samples.end(), whole->samples.begin())) << len;
    }
}

}  // namespace
