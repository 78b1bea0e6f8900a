#include "dictation/speech.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "core/text.hpp"

namespace mondrel::dictation {

double SpeechSpan::voiced_fraction() const {
    return clip_ms == 0 ? 0.0 : static_cast<double>(voiced_ms) / static_cast<double>(clip_ms);
}

SpeechSpan find_speech(std::span<const float> samples) {
    SpeechSpan out;
    const size_t n = samples.size();
    out.clip_ms = n * 1000 / 16000;
    if (n == 0) return out;
    std::vector<double> levels;
    levels.reserve(n / kFrame + 1);
    for (size_t at = 0; at < n; at += kFrame) {
        size_t len = std::min(kFrame, n - at);
        double sum = 0;
        for (size_t i = at; i < at + len; ++i) {
            double v = samples[i];
            if (std::isfinite(v)) sum += v * v;
        }
        levels.push_back(20.0 * std::log10(std::max(std::sqrt(sum / static_cast<double>(len)), 1e-9)));
    }
    std::vector<double> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    const double p10 = sorted[sorted.size() / 10];
    out.peak_db = sorted.back();
    const double threshold = std::min(std::max(p10 + 10.0, -50.0), -35.0);
    std::optional<size_t> first, last;
    size_t voiced = 0;
    for (size_t f = 0; f < levels.size(); ++f) {
        if (levels[f] > threshold) {
            ++voiced;
            if (!first) first = f;
            last = f;
        }
    }
    out.voiced_ms = voiced * 20;
    if (first) {
        out.start = (*first >= kLeadFrames ? *first - kLeadFrames : 0) * kFrame;
        out.end = std::min(n, *last * kFrame + kTailSamples);
    }
    out.speech = out.voiced_ms >= 300 && out.peak_db >= -45.0;
    return out;
}

namespace {

void put_u32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_u16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put_tag(std::vector<uint8_t>& b, const char* tag) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(tag[i]));
}

}  // namespace

std::vector<uint8_t> wav_16k(std::span<const float> samples, size_t start, size_t end) {
    end = std::min(end, samples.size());
    start = std::min(start, end);
    const uint32_t data = static_cast<uint32_t>((end - start) * 2);
    std::vector<uint8_t> b;
    b.reserve(44 + data);
    put_tag(b, "RIFF");
    put_u32(b, data + 36);
    put_tag(b, "WAVE");
    put_tag(b, "fmt ");
    put_u32(b, 16);
    put_u16(b, 1);
    put_u16(b, 1);
    put_u32(b, 16000);
    put_u32(b, 32000);
    put_u16(b, 2);
    put_u16(b, 16);
    put_tag(b, "data");
    put_u32(b, data);
    for (size_t i = start; i < end; ++i) {
        float v = samples[i];
        if (std::isnan(v)) v = 0;
        float r = std::round(std::clamp(v, -1.0f, 1.0f) * 32767.0f);  // halves away from zero
        auto s = static_cast<int16_t>(std::clamp(r, -32768.0f, 32767.0f));
        put_u16(b, static_cast<uint16_t>(s));
    }
    return b;
}

bool is_likely_hallucination(std::string_view text, double voiced_fraction) {
    static const std::array<std::string_view, 19> kPhrases = {
        "so",
        "you",
        "bye",
        "okay",
        "music",
        "thanks",
        "bye bye",
        "the end",
        "silence",
        "applause",
        "subscribe",
        "thank you",
        "please subscribe",
        "like and subscribe",
        "thanks for watching",
        "thank you very much",
        "thank you for watching",
        "subtitles by the amaraorg community",
        "thanks for watching and see you next time",
    };
    std::string kept;
    for (char32_t c : text::decode(text::to_lower(text))) {
        const auto u = static_cast<UChar32>(c);
        const auto kind = u_charType(u);
        if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || kind == U_DECIMAL_DIGIT_NUMBER || kind == U_LETTER_NUMBER ||
            kind == U_OTHER_NUMBER) {
            text::append_utf8(kept, c);
        } else if (text::is_unicode_space(c)) {
            kept.push_back(' ');
        }
    }
    std::string normal;
    for (const auto& w : text::split_whitespace(kept)) {
        if (!normal.empty()) normal.push_back(' ');
        normal += w;
    }
    if (normal.empty()) return true;
    if (voiced_fraction >= 0.5) return false;
    return std::find(kPhrases.begin(), kPhrases.end(), normal) != kPhrases.end();
}

}  // namespace mondrel::dictation
