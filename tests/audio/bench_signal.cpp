// Benchmark of the signal routines (not a test): prints the time per call of the echo check on
// two 6,000-frame tracks and the speed of resampling a 60 s take at 48 kHz.
#include "audio/dsp.hpp"
#include "audio/echo.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> level(-50.0f, -20.0f);

    // Speech with pauses on the other side, heard by the microphone 120 ms later.
    std::vector<float> other(6000), mic(6000, -75.0f);
    for (std::size_t f = 0; f < other.size(); ++f) other[f] = (f / 300) % 3 == 2 ? -75.0f : level(rng);
    for (std::size_t f = 12; f < mic.size(); ++f) mic[f] = other[f - 12];

    const int echo_runs = 200;
    std::size_t spans = 0;
    auto t0 = Clock::now();
    for (int i = 0; i < echo_runs; ++i) spans += mondrel::audio::echo::find_echo(mic, other).size();
    const double echo_ms = seconds_since(t0) * 1000.0 / echo_runs;
    std::printf("find_echo, 2 x 6000 frames: %.3f ms per call (%.3f %% of its 2 s period), %zu spans\n", echo_ms,
                echo_ms / 20.0, spans / echo_runs);

    std::vector<float> take(48000 * 60);
    for (std::size_t i = 0; i < take.size(); ++i)
        take[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f) + 0.01f * level(rng) / 50.0f;
    const int resample_runs = 5;
    std::size_t out = 0;
    t0 = Clock::now();
    for (int i = 0; i < resample_runs; ++i) out += mondrel::audio::dsp::resample_16k(take, 48000).size();
    const double resample_s = seconds_since(t0) / resample_runs;
    std::printf("resample_16k, 60 s at 48 kHz: %.1f ms per call, %.0f x real time (%zu samples out)\n",
                resample_s * 1000.0, 60.0 / resample_s, out / resample_runs);

    std::vector<float> take44(44100 * 60, 0.25f);
    t0 = Clock::now();
    out = mondrel::audio::dsp::resample_16k(take44, 44100).size();
    const double s44 = seconds_since(t0);
    std::printf("resample_16k, 60 s at 44.1 kHz: %.1f ms per call, %.0f x real time (%zu samples out)\n",
                s44 * 1000.0, 60.0 / s44, out);
    return 0;
}
