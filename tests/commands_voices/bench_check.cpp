// Benchmark (not a test): the pairs-too-alike check over 1,000 and 2,000 people with 192-value
// prints, each the median of five runs. Prints one line per size and the ratio of the two.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "commands_voices/voices_cmds.hpp"

using namespace mondrel;

namespace {

std::vector<voices::Person> people(size_t n) {
    std::mt19937 rng(7);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<voices::Person> out(n);
    for (size_t i = 0; i < n; ++i) {
        out[i].name = "p" + std::to_string(i);
        out[i].print.resize(192);
        for (float& v : out[i].print) v = g(rng);
    }
    return out;
}

double median_ms(const std::vector<voices::Person>& p, size_t& pairs) {
    std::vector<double> t;
    for (int i = 0; i < 5; ++i) {
        const auto a = std::chrono::steady_clock::now();
        pairs = commands_voices::alike_pairs(p).size();
        t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main() {
    size_t pairs = 0;
    const double one = median_ms(people(1000), pairs);
    std::printf("voices_check 1000 people: %.1f ms (%zu pairs)\n", one, pairs);
    const double two = median_ms(people(2000), pairs);
    std::printf("voices_check 2000 people: %.1f ms (%zu pairs)\n", two, pairs);
    std::printf("ratio: %.2f\n", two / one);
    return 0;
}
