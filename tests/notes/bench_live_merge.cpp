// Times the live transcript's merge (not a test): the word batches of a long two-sided meeting
// (interim results, then the final one, per utterance; three voices on the computer's side; echo
// spans every minute) merged until the transcript holds 6,100 lines. Prints the median and 95th
// percentile of one merge around 3,000 and 6,000 lines and their ratio, beside a plain reference:
// one walk over the lines that only compares each microphone line with every echo span.
// Usage: bench_live_merge [seed]. Run it alone on an idle machine (also under taskset -c 0,1).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "notes/folders.hpp"
#include "notes/live/live.hpp"

using namespace mondrel;
using namespace mondrel::notes;
using namespace mondrel::notes::live;
using Steady = std::chrono::steady_clock;

namespace {

struct Quiet : NotesUi {
    size_t updates = 0;
    void emit_event(std::string_view, std::string_view) override {}
    void poke_search() override {}
    void refresh_tray() override {}
    void recbar_state(const json::OJson&) override {}
    void play_sound(int) override {}
    void usage_milestone() override {}
    void live_window(bool) override {}
    void live_update(const LiveUpdate&) override { ++updates; }
};

const char* kWords[] = {"the",     "budget",  "review", "next",    "quarter", "we",      "should", "ship",
                        "release", "okay",    "design", "meeting", "notes",   "customer", "agreed", "timeline",
                        "risk",    "plan",    "update", "team",    "numbers", "monday",  "call",   "follow",
                        "up",      "draft",   "slides", "yes",     "right",   "thanks",  "launch", "feedback"};

struct Utterance {
    int side;
    std::vector<HeardPiece> words;
};

// Both sides' utterances in time order.
std::vector<Utterance> meeting(std::mt19937& rng, size_t count) {
    std::uniform_int_distribution<int> nwords(2, 7), word(0, sizeof kWords / sizeof *kWords - 1), voice(0, 2);
    std::uniform_int_distribution<int> gap(1500, 2600), dur(250, 420);
    uint64_t next[2] = {700, 0};
    std::vector<Utterance> out;
    while (out.size() < count) {
        const int side = next[0] <= next[1] ? 0 : 1;
        Utterance u{side, {}};
        uint64_t t = next[side];
        const uint32_t v = static_cast<uint32_t>(voice(rng));
        for (int i = nwords(rng); i > 0; --i) {
            const uint64_t d = static_cast<uint64_t>(dur(rng));
            u.words.push_back(HeardPiece{kWords[word(rng)], side ? std::optional<uint32_t>(v) : std::nullopt, t, t + d});
            t += d + 40;
        }
        next[side] = t + static_cast<uint64_t>(gap(rng));
        out.push_back(std::move(u));
    }
    return out;
}

volatile size_t kept_hits = 0;  // keeps the reference's work from being optimised away

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

struct Figures {
    double p50_3k, p95_3k, plain_3k, p50_6k, p95_6k, plain_6k;
};

Figures one_meeting(unsigned seed) {
    std::mt19937 rng(seed);
    auto status = std::make_shared<capture::CaptureStatus>();
    {
        auto spans = status->echo_spans.lock_or_die();
        for (uint64_t t = 30'000; t < 4 * 3600'000ull; t += 60'000) spans->push_back({t, t + 2000});
    }
    Quiet sink;
    auto state = std::make_shared<LiveState>("Dana", status);
    const LiveTrack tracks[2] = {{state, &sink, kMic}, {state, &sink, kThem}};

    std::vector<double> at3k, at6k, plain3k, plain6k;
    const auto utterances = meeting(rng, 9000);
    for (const auto& u : utterances) {
        // Deepgram's interim results grow word by word; the final result carries them all.
        for (size_t n = 1; n <= u.words.size(); ++n) {
            HeardBatch b{std::vector<HeardPiece>(u.words.begin(), u.words.begin() + static_cast<long>(n)),
                         n == u.words.size()};
            const auto t0 = Steady::now();
            merge_lines(tracks[u.side], std::move(b));
            const double ms = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();

            size_t lines = 0;
            double plain = 0;
            {
                auto g = state->live.lock_or_die();
                lines = g->lines.size();
                if ((lines >= 2900 && lines < 3100) || (lines >= 5900 && lines < 6100)) {
                    // The plain reference: every microphone line against every echo span.
                    const auto p0 = Steady::now();
                    auto spans = status->echo_spans.lock_or_die();
                    size_t hits = 0;
                    for (const auto& l : g->lines) {
                        if (l.speaker != "me") continue;
                        uint64_t covered = 0;
                        for (const auto& s : *spans) {
                            const uint64_t lo = std::max(s.start_ms, l.start_ms), hi = std::min(s.end_ms, l.end_ms);
                            if (hi > lo) covered += hi - lo;
                        }
                        hits += covered * 2 >= l.end_ms - l.start_ms;
                    }
                    plain = std::chrono::duration<double, std::milli>(Steady::now() - p0).count();
                    kept_hits = kept_hits + hits;
                }
            }
            if (lines >= 2900 && lines < 3100) at3k.push_back(ms), plain3k.push_back(plain);
            if (lines >= 5900 && lines < 6100) at6k.push_back(ms), plain6k.push_back(plain);
        }
        if (state->live.lock_or_die()->lines.size() >= 6100) break;
    }
    const auto g = state->live.lock_or_die();
    std::printf("lines %zu, last line at %.0f min, taken back %u, updates %zu; merges near 3000 lines %zu, near "
                "6000 %zu\n",
                g->lines.size(), static_cast<double>(g->lines.back().end_ms) / 60000.0, g->taken_back, sink.updates,
                at3k.size(), at6k.size());
    return {percentile(at3k, 0.5), percentile(at3k, 0.95), percentile(plain3k, 0.95),
            percentile(at6k, 0.5), percentile(at6k, 0.95), percentile(plain6k, 0.95)};
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned seed = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 7u;
    // Five runs of the same meeting; the median of each figure counts.
    std::vector<Figures> runs;
    for (int i = 0; i < 5; ++i) runs.push_back(one_meeting(seed));
    auto median = [&](double Figures::*f) {
        std::vector<double> v;
        for (const auto& r : runs) v.push_back(r.*f);
        return percentile(v, 0.5);
    };
    std::printf("near 3000 lines: p50 %.3f ms, p95 %.3f ms (plain walk p95 %.3f ms)\n", median(&Figures::p50_3k),
                median(&Figures::p95_3k), median(&Figures::plain_3k));
    std::printf("near 6000 lines: p50 %.3f ms, p95 %.3f ms (plain walk p95 %.3f ms)\n", median(&Figures::p50_6k),
                median(&Figures::p95_6k), median(&Figures::plain_6k));
    std::printf("p95 at 6000 / p95 at 3000: %.2f (goal: p95 under 2 ms, ratio at most 2.2)\n",
                median(&Figures::p95_6k) / std::max(median(&Figures::p95_3k), 1e-9));
    return 0;
}
