#include "audio/echo.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>

namespace mondrel::audio::echo {

namespace {

constexpr std::size_t kShortestInput = 130;  // frames
constexpr std::size_t kWindow = 100;
constexpr std::size_t kHop = 50;
constexpr std::size_t kFirstWindow = 30;
constexpr std::size_t kMaxLag = 30;
constexpr std::size_t kLags = kMaxLag + 1;
constexpr std::size_t kMicActiveNeeded = 30;
constexpr std::size_t kOtherActiveNeeded = 39;  // of the 130 frames from 30 before the window
constexpr float kStrong = 0.8f;
constexpr std::size_t kStrongNeeded = 6;
constexpr int kConsensusTolerance = 2;
constexpr int kEchoTolerance = 3;
constexpr float kEchoCorrelation = 0.65f;
constexpr std::uint64_t kFrameMs = 10;

// IEEE 754 total order as a signed integer key: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
std::int32_t total_order_key(float v) {
    auto bits = std::bit_cast<std::int32_t>(v);
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

bool total_less(float a, float b) { return total_order_key(a) < total_order_key(b); }

// The activity threshold of a track: 10 dB above its 10th percentile, and never below -60 dB.
float threshold(std::span<const float> track) {
    std::vector<float> sorted(track.begin(), track.end());
    std::sort(sorted.begin(), sorted.end(), total_less);
    const float floor = sorted[sorted.size() / 10];
    return std::fmax(floor + 10.0f, -60.0f);
}

std::size_t count_above(std::span<const float> frames, float limit) {
    std::size_t n = 0;
    for (float v : frames)
        if (v > limit) ++n;
    return n;
}

float mean_of_window(const float* frames) {
    float sum = 0.0f;
    for (std::size_t j = 0; j < kWindow; ++j) sum += frames[j];
    return sum / static_cast<float>(kWindow);
}

// Pearson correlation of two 100-frame windows; -1 when either has no variance.
float correlation(const float* m, float mean_m, const float* o) {
    const float mean_o = mean_of_window(o);
    float cross = 0.0f;
    float sum_mm = 0.0f;
    float sum_oo = 0.0f;
    for (std::size_t j = 0; j < kWindow; ++j) {
        const float dm = m[j] - mean_m;
        const float dov = o[j] - mean_o;
        cross += dm * dov;
        sum_mm += dm * dm;
        sum_oo += dov * dov;
    }
    if (sum_mm <= 0.0f || sum_oo <= 0.0f) return -1.0f;
    return cross / std::sqrt(sum_mm * sum_oo);
}

struct Record {
    std::size_t start;  // first frame of the window
    std::array<float, kLags> r;
};

// The lag with the greatest correlation within [lo, hi]; on equal values the greater lag wins.
std::size_t best_lag(const Record& rec, std::size_t lo, std::size_t hi) {
    std::size_t best = lo;
    for (std::size_t lag = lo + 1; lag <= hi; ++lag)
        if (!total_less(rec.r[lag], rec.r[best])) best = lag;
    return best;
}

}  // namespace

std::vector<Span> find_echo(std::span<const float> mic_db, std::span<const float> other_db) {
    const std::size_t n = std::min(mic_db.size(), other_db.size());
    if (n < kShortestInput) return {};
    const auto mic = mic_db.first(n);
    const auto other = other_db.first(n);

    const float t_mic = threshold(mic);
    const float t_other = threshold(other);

    std::vector<Record> records;
    for (std::size_t v = kFirstWindow; v + kWindow <= n; v += kHop) {
        if (count_above(mic.subspan(v, kWindow), t_mic) < kMicActiveNeeded) continue;
        if (count_above(other.subspan(v - kFirstWindow, kWindow + kFirstWindow), t_other) < kOtherActiveNeeded)
            continue;
        Record rec{v, {}};
        const float* m = mic.data() + v;
        const float mean_m = mean_of_window(m);
        for (std::size_t lag = 0; lag < kLags; ++lag) rec.r[lag] = correlation(m, mean_m, other.data() + v - lag);
        records.push_back(rec);
    }

    std::vector<int> strong_lags;
    for (const Record& rec : records) {
        const std::size_t lag = best_lag(rec, 0, kMaxLag);
        if (rec.r[lag] >= kStrong) strong_lags.push_back(static_cast<int>(lag));
    }
    if (strong_lags.size() < kStrongNeeded) return {};

    int consensus = 0;
    std::size_t consensus_count = 0;
    for (int c = 0; c <= static_cast<int>(kMaxLag); ++c) {
        std::size_t count = 0;
        for (int lag : strong_lags)
            if (std::abs(lag - c) <= kConsensusTolerance) ++count;
        if (count >= consensus_count) {
            consensus = c;
            consensus_count = count;
        }
    }
    if (consensus_count < kStrongNeeded || consensus_count * 10 < strong_lags.size() * 6) return {};

    const std::size_t lo = static_cast<std::size_t>(std::max(consensus - kEchoTolerance, 0));
    const std::size_t hi = static_cast<std::size_t>(std::min(consensus + kEchoTolerance, static_cast<int>(kMaxLag)));
    std::vector<Span> spans;
    for (const Record& rec : records) {
        if (!(rec.r[best_lag(rec, lo, hi)] >= kEchoCorrelation)) continue;
        const Span window{rec.start * kFrameMs, rec.start * kFrameMs + kWindow * kFrameMs};
        if (!spans.empty() && window.start_ms <= spans.back().end_ms)
            spans.back().end_ms = std::max(spans.back().end_ms, window.end_ms);
        else
            spans.push_back(window);
    }
    return spans;
}

}  // namespace mondrel::audio::echo
