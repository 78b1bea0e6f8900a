#include "local/log_mel.hpp"

#include <kissfft/kissfft.hh>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <numbers>
#include <system_error>
#include <thread>

namespace mondrel::local::whisper {

namespace {

constexpr size_t kPad = kFftSize / 2;  // 200 reflected samples on each side
constexpr double kMelTop = 45.245640471924965;          // the mel value of 8000 Hz
constexpr double kLogStep = 0.06875177742094912;        // ln(6.4) / 27
constexpr double kFloor = 1e-10;
constexpr float kSilence = -10.0f;                       // log10 of the floor

double mel_to_hz(double m) {
    if (m < 15.0) return m * 200.0 / 3.0;
    return 1000.0 * std::exp((m - 15.0) * kLogStep);
}

// The periodic Hann window of the transform.
const std::vector<double>& hann() {
    static const std::vector<double> w = [] {
        std::vector<double> v(kFftSize);
        for (size_t i = 0; i < kFftSize; ++i)
            v[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(kFftSize));
        return v;
    }();
    return w;
}

// The 30-second window padded with 200 reflected samples on each side (the edge sample itself not
// repeated): sample j of the 480,400, read without building the array.
struct Padded {
    std::span<const float> x;  // at most the window's 480,000 samples
    double at(size_t j) const {
        if (j < kPad) j = 2 * kPad - j;  // p[199 - k] = p[201 + k]
        else if (j >= kPad + kWindowSamples) j = 2 * (kPad + kWindowSamples) - 2 - j;  // p[480,200 + k] = p[480,198 - k]
        const size_t i = j - kPad;
        return i < x.size() ? double(x[i]) : 0.0;
    }
};

// The power spectra of frames [first, last) of the padded signal into power (kBins per frame),
// and whether each is finite. The real 400-point transform runs as a 200-point complex one; each
// caller has its own transform and buffers.
void spectra(const Padded& p, size_t first, size_t last, double* power, char* finite) {
    constexpr size_t kHalf = kFftSize / 2;
    const kissfft<double> fft(kHalf, false);
    const std::vector<double>& w = hann();
    std::vector<double> in(kFftSize);
    std::vector<std::complex<double>> out(kHalf);
    for (size_t t = first; t < last; ++t) {
        const size_t start = t * kHop;
        if (start >= kPad && start + kFftSize <= kPad + p.x.size()) {
            const float* frame = p.x.data() + (start - kPad);  // wholly inside the audio
            for (size_t i = 0; i < kFftSize; ++i) in[i] = double(frame[i]) * w[i];
        } else {
            for (size_t i = 0; i < kFftSize; ++i) in[i] = p.at(start + i) * w[i];
        }
        fft.transform_real(in.data(), out.data());
        double* row = power + t * kBins;
        // Bin 0 and bin 200 (both real) come packed in the first value.
        row[0] = out[0].real() * out[0].real();
        row[kHalf] = out[0].imag() * out[0].imag();
        for (size_t k = 1; k < kHalf; ++k) row[k] = std::norm(out[k]);
        finite[t] = std::all_of(row, row + kBins, [](double v) { return std::isfinite(v); });
    }
}

}  // namespace

std::vector<float> mel_filters(unsigned bins) {
    std::vector<double> f(size_t(bins) + 2);
    for (size_t i = 0; i < f.size(); ++i) f[i] = mel_to_hz(double(i) * kMelTop / double(bins + 1));
    std::vector<float> out(size_t(bins) * kBins);
    for (size_t j = 0; j < bins; ++j) {
        const double f0 = f[j], f1 = f[j + 1], f2 = f[j + 2];
        const double norm = 2.0 / (f2 - f0);
        for (size_t k = 0; k < kBins; ++k) {
            const double hz = 40.0 * double(k);
            const double up = (hz - f0) / (f1 - f0);
            const double down = (f2 - hz) / (f2 - f1);
            out[j * kBins + k] = float(std::max(0.0, std::min(up, down)) * norm);
        }
    }
    return out;
}

size_t frames_with_audio(size_t n) {
    if (n > kWindowSamples - 800) return kFrames;
    return n / kHop + 5;
}

unsigned spectrum_threads(unsigned processors, size_t frames) {
    if (frames < kThreadedFrames || processors <= 1) return 1;
    return std::min(processors, kMaxSpectrumThreads);
}

std::vector<float> log_mel(std::span<const float> samples, std::span<const float> filters, unsigned bins,
                           unsigned processors) {
    const size_t n = std::min(samples.size(), kWindowSamples);
    const size_t frames = frames_with_audio(samples.size());

    const Padded p{samples.first(n)};
    // Every value is written by exactly one spectrum thread before it is read.
    std::unique_ptr<double[]> power(new double[frames * kBins]);
    std::vector<char> finite(frames);
    const unsigned threads = spectrum_threads(processors, frames);
    if (threads == 1) {
        spectra(p, 0, frames, power.get(), finite.data());
    } else {
        const size_t step = (frames + threads - 1) / threads;
        {
            std::vector<std::jthread> workers;  // joined at the end of this block
            for (size_t first = step; first < frames; first += step) {
                const size_t last = std::min(frames, first + step);
                try {
                    workers.emplace_back([&p, out = power.get(), ok = finite.data(), first, last] {
                        spectra(p, first, last, out, ok);
                    });
                } catch (const std::system_error&) {
                    spectra(p, first, last, power.get(), finite.data());  // no thread to be had: this one does it
                }
            }
            spectra(p, 0, std::min(frames, step), power.get(), finite.data());
        }
    }

    // Each filter is zero outside a short band: its sum skips the zero weights, which adds the
    // same (a zero weight adds +0) as long as the frame's spectrum is finite.
    std::vector<std::pair<size_t, size_t>> band(bins, {0, 0});
    for (size_t m = 0; m < bins; ++m) {
        const float* filter = filters.data() + m * kBins;
        size_t lo = 0, hi = kBins;
        while (lo < kBins && filter[lo] == 0.0f) ++lo;
        while (hi > lo && filter[hi - 1] == 0.0f) --hi;
        band[m] = {lo, hi};
    }

    // Frame by frame, so each spectrum is read while it is in the cache; values[t * bins + m].
    std::unique_ptr<double[]> values(new double[size_t(bins) * frames]);
    double top = -std::numeric_limits<double>::infinity();
    for (size_t t = 0; t < frames; ++t) {
        const double* row = power.get() + t * kBins;
        double* v = values.get() + t * bins;
        for (size_t m = 0; m < bins; ++m) {
            const float* filter = filters.data() + m * kBins;
            const auto [lo, hi] = finite[t] ? band[m] : std::pair<size_t, size_t>{0, kBins};
            double e = 0.0;
            for (size_t k = lo; k < hi; ++k) e += double(filter[k]) * row[k];
            // A NaN energy (from NaN samples) counts as silence.
            v[m] = std::log10(e > kFloor ? e : kFloor);
            if (v[m] > top) top = v[m];
        }
    }
    const double low = top - 8.0;
    auto scaled = [low](double v) { return float(((v > low ? v : low) + 4.0) / 4.0); };
    const float silence = scaled(double(kSilence));
    std::vector<float> out(size_t(bins) * kFrames);
    for (size_t m = 0; m < bins; ++m) {
        float* row = out.data() + m * kFrames;
        for (size_t t = 0; t < frames; ++t) row[t] = scaled(values[t * bins + m]);
        std::fill(row + frames, row + kFrames, silence);
    }
    return out;
}

}  // namespace mondrel::local::whisper
