// Times the log-Mel front end (not a test): 30 s on four threads against one, and 1 s against 30 s.
// Run it alone on an idle machine; it prints the best of several runs and the two ratios.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "local/log_mel.hpp"

using namespace mondrel::local::whisper;

namespace {

double run_ms(const std::vector<float>& x, const std::vector<float>& filters, unsigned processors) {
    const auto t0 = std::chrono::steady_clock::now();
    auto out = log_mel(x, filters, 80, processors);
    const auto t1 = std::chrono::steady_clock::now();
    return out.empty() ? 0 : std::chrono::duration<double, std::milli>(t1 - t0).count();
}

}  // namespace

int main() {
    const auto filters = mel_filters(80);
    std::vector<float> thirty(kWindowSamples);
    for (size_t i = 0; i < thirty.size(); ++i) thirty[i] = float(0.3 * std::sin(double(i) * 0.173) + 0.01 * std::cos(double(i) * 1.7));
    const std::vector<float> one(thirty.begin(), thirty.begin() + 16000);
    // The three runs take turns, so a busy spell on the machine hits them alike; the best of each counts.
    double t30_1 = 1e300, t30_4 = 1e300, t1_4 = 1e300;
    for (int i = 0; i < 25; ++i) {
        t30_1 = std::min(t30_1, run_ms(thirty, filters, 1));
        t30_4 = std::min(t30_4, run_ms(thirty, filters, 4));
        t1_4 = std::min(t1_4, run_ms(one, filters, 4));
    }
    std::printf("30 s, 1 thread:  %.2f ms\n30 s, 4 threads: %.2f ms\n1 s:             %.2f ms\n", t30_1, t30_4, t1_4);
    std::printf("4 threads / 1 thread (30 s): %.3f (want <= 0.5)\n", t30_4 / t30_1);
    std::printf("1 s / 30 s (4 threads):      %.3f (want <= 0.1)\n", t1_4 / t30_4);
    return 0;
}
