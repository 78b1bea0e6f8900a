#include "local/log_mel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

using namespace mondrel::local::whisper;

namespace {

const std::string kReference = MONDREL_MEL_REFERENCE;

std::vector<float> read_floats(const std::string& name) {
    std::ifstream in(kReference + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / sizeof(float));
    std::copy_n(bytes.data(), out.size() * sizeof(float), reinterpret_cast<char*>(out.data()));
    return out;
}

// The largest difference between two arrays of the same size (infinity when the sizes differ).
double max_difference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return std::numeric_limits<double>::infinity();
    double worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(double(a[i]) - double(b[i])));
    return worst;
}

TEST(LogMel, FilterBanksMatchTheReference) {
    for (unsigned bins : {80u, 128u}) {
        const auto reference = read_floats("filters-" + std::to_string(bins) + ".f32");
        const auto filters = mel_filters(bins);
        ASSERT_EQ(filters.size(), size_t(bins) * kBins);
        EXPECT_LE(max_difference(filters, reference), 1e-7) << bins;
        // Every filter has weight somewhere, and the bank stops below the top bin.
        for (unsigned m = 0; m < bins; ++m)
            EXPECT_GT(*std::max_element(filters.begin() + m * kBins, filters.begin() + (m + 1) * kBins), 0.0f) << m;
    }
}

TEST(LogMel, FeaturesMatchTheReferenceOnOneAndFourThreads) {
    // long: 31 s, so only the first 30 s count and the window's end is reflected.
    for (const char* input : {"sine440", "noise", "long"}) {
        const auto samples = read_floats(std::string(input) + ".in.f32");
        for (unsigned bins : {80u, 128u}) {
            const auto reference = read_floats(std::string(input) + "-" + std::to_string(bins) + ".out.f32");
            const auto filters = mel_filters(bins);
            for (unsigned processors : {1u, 4u, 8u}) {
                const auto features = log_mel(samples, filters, bins, processors);
                EXPECT_LE(max_difference(features, reference), 1e-4)
                    << input << " bins " << bins << " processors " << processors;
            }
        }
    }
}

TEST(LogMel, FramesBeyondTheAudioAreSilenceBeforeTheClamp) {
    // A sine so quiet that top - 8 lies below -10: silent frames keep -10, i.e. (-10 + 4) / 4.
    std::vector<float> x(8000);
    for (size_t i = 0; i < x.size(); ++i) x[i] = float(1e-4 * std::sin(2 * M_PI * 440.0 * double(i) / 16000.0));
    const auto filters = mel_filters(80);
    const auto features = log_mel(x, filters, 80, 1);
    ASSERT_EQ(features.size(), 80u * kFrames);
    const size_t frames = frames_with_audio(x.size());
    ASSERT_EQ(frames, 55u);
    const float top = *std::max_element(features.begin(), features.end()) * 4 - 4;
    ASSERT_LT(top - 8, -10.0f);
    for (size_t m = 0; m < 80; ++m) {
        for (size_t t = frames; t < kFrames; ++t) ASSERT_EQ(features[m * kFrames + t], -1.5f) << m << " " << t;
    }
    float loudest = -2;
    for (size_t m = 0; m < 80; ++m) loudest = std::max(loudest, features[m * kFrames + 20]);
    EXPECT_GT(loudest, -1.0f);  // the bins around 440 Hz hold the tone
}

TEST(LogMel, FrameCountsAndThreads) {
    struct Case {
        size_t n;
        size_t frames;
    };
    for (const Case& c : {Case{0, 5}, Case{159, 5}, Case{160, 6}, Case{8000, 55}, Case{16000, 105},
                          Case{479200, 3000}, Case{479201, 3000}, Case{480000, 3000}, Case{9600000, 3000}})
        EXPECT_EQ(frames_with_audio(c.n), c.frames) << c.n;
    struct Threads {
        unsigned processors;
        size_t frames;
        unsigned threads;
    };
    for (const Threads& c : {Threads{8, 255, 1}, Threads{8, 256, 4}, Threads{3, 3000, 3}, Threads{2, 300, 2},
                             Threads{1, 3000, 1}, Threads{0, 3000, 1}})
        EXPECT_EQ(spectrum_threads(c.processors, c.frames), c.threads) << c.processors << " " << c.frames;
}

TEST(LogMel, OnlyTheFirstThirtySecondsAreHeardAndBadSamplesDoNotCrash) {
    const auto filters = mel_filters(80);
    std::vector<float> ten_minutes(9600000);
    for (size_t i = 0; i < ten_minutes.size(); ++i) ten_minutes[i] = float(std::sin(double(i) * 0.05) * 0.2);
    const std::vector<float> window(ten_minutes.begin(), ten_minutes.begin() + kWindowSamples);
    EXPECT_EQ(log_mel(ten_minutes, filters, 80, 4), log_mel(window, filters, 80, 4));

    std::vector<float> bad(16000, 0.1f);
    bad[100] = std::numeric_limits<float>::quiet_NaN();
    bad[5000] = std::numeric_limits<float>::infinity();
    bad[9000] = -std::numeric_limits<float>::infinity();
    EXPECT_EQ(log_mel(bad, filters, 80, 1).size(), 80u * kFrames);
    EXPECT_EQ(log_mel({}, filters, 80, 1), std::vector<float>(80u * kFrames, -1.5f));
}

}  // namespace
