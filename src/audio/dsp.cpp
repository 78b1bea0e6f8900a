#include "audio/dsp.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace mondrel::audio::dsp {

std::vector<float> design_lowpass(std::uint32_t rate) {
    // ceil(rate / 1000), rounded up to an odd count and kept within 15..127.
    const double raw = std::ceil(static_cast<double>(rate) / 16000.0 * 16.0);
    std::uint64_t count = static_cast<std::uint64_t>(raw) | 1u;
    if (count < 16) count = 15;
    if (count >= 127) count = 127;

    const double fc = rate <= kTargetRate ? 0.45 : 7200.0 / static_cast<double>(rate);
    const std::size_t n = static_cast<std::size_t>(count);
    const double m = static_cast<double>(n - 1);
    const double centre = m / 2.0;
    constexpr double pi = std::numbers::pi;

    std::array<double, 127> taps{};
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i) - centre;
        const double ideal = x == 0.0 ? 2.0 * fc : std::sin(2.0 * pi * fc * x) / (pi * x);
        const double window = 0.54 - 0.46 * std::cos(2.0 * pi * static_cast<double>(i) / m);
        taps[i] = window * ideal;
        sum += taps[i];
    }
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(taps[i] / sum);
    return out;
}

namespace {

// The filter centred on input index k; samples outside the buffer count as zero. Summed in
// floats in tap order.
inline float filtered_at(std::span<const float> x, const std::vector<float>& h, std::int64_t k) {
    const std::int64_t n = static_cast<std::int64_t>(x.size());
    const std::int64_t taps = static_cast<std::int64_t>(h.size());
    const std::int64_t first = k - (taps - 1) / 2;  // input index under tap 0
    std::int64_t j0 = first < 0 ? -first : 0;
    std::int64_t j1 = n - first < taps ? n - first : taps;  // one past the last usable tap
    float acc = 0.0f;
    for (std::int64_t j = j0; j < j1; ++j) acc += x[static_cast<std::size_t>(first + j)] * h[static_cast<std::size_t>(j)];
    return acc;
}

}  // namespace

std::vector<float> resample_16k(std::span<const float> samples, std::uint32_t rate) {
    if (samples.empty() || rate == 0) return {};
    if (rate == kTargetRate) return std::vector<float>(samples.begin(), samples.end());

    const double ratio = static_cast<double>(rate) / static_cast<double>(kTargetRate);
    const double length = std::floor(static_cast<double>(samples.size()) / ratio);
    const std::size_t out_len = static_cast<std::size_t>(length);
    const std::vector<float> h = design_lowpass(rate);

    std::vector<float> out;
    out.reserve(out_len);
    for (std::size_t i = 0; i < out_len; ++i) {
        const double p = static_cast<double>(i) * ratio;
        const double kf = std::floor(p);
        const std::int64_t k = static_cast<std::int64_t>(kf);
        const float frac = static_cast<float>(p - kf);
        const float a = filtered_at(samples, h, k);
        const float b = frac > 0.0f ? filtered_at(samples, h, k + 1) : a;
        out.push_back(a + (b - a) * frac);
    }
    return out;
}

namespace {

std::uint16_t le16(std::span<const std::uint8_t> b, std::uint64_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t le32(std::span<const std::uint8_t> b, std::uint64_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

bool has_id(std::span<const std::uint8_t> b, std::uint64_t at, const char (&id)[5]) {
    for (int i = 0; i < 4; ++i)
        if (b[at + i] != static_cast<std::uint8_t>(id[i])) return false;
    return true;
}

}  // namespace

std::optional<WavAudio> parse_wav(std::span<const std::uint8_t> bytes) {
    const std::uint64_t size = bytes.size();
    if (size < 20 || !has_id(bytes, 0, "RIFF") || !has_id(bytes, 8, "WAVE")) return std::nullopt;

    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t bits = 0;
    // Offsets are 64-bit: a declared size near 0xFFFFFFFF must not wrap the walk around.
    std::uint64_t at = 12;
    while (at + 8 <= size) {
        const std::uint64_t declared = le32(bytes, at + 4);
        const std::uint64_t body = at + 8;
        const std::uint64_t available = declared < size - body ? declared : size - body;
        if (has_id(bytes, at, "fmt ") && available >= 16) {
            channels = le16(bytes, body + 2);
            rate = le32(bytes, body + 4);
            bits = le16(bytes, body + 14);
        } else if (has_id(bytes, at, "data")) {
            if (bits != 16 || channels == 0 || rate < kLowestWavRate) return std::nullopt;
            const std::uint64_t frame = static_cast<std::uint64_t>(channels) * 2;
            const std::uint64_t frames = available / frame;
            WavAudio wav;
            wav.rate = rate;
            wav.samples.reserve(static_cast<std::size_t>(frames));
            const float scale = 1.0f / 32768.0f;
            const float count = static_cast<float>(channels);
            std::uint64_t p = body;
            for (std::uint64_t f = 0; f < frames; ++f) {
                float sum = 0.0f;
                for (std::uint16_t c = 0; c < channels; ++c, p += 2)
                    sum += static_cast<float>(static_cast<std::int16_t>(le16(bytes, p))) * scale;
                wav.samples.push_back(sum / count);
            }
            return wav;
        }
        at = body + declared + (declared & 1u);
    }
    return std::nullopt;
}

}  // namespace mondrel::audio::dsp
