// Benchmark (not a test): the live picture at 2,000 and 4,000 live lines and the names offered
// at 1,000 and 2,000 notes, each the median of several runs. Prints one line per size and the
// ratio of the doubled size to the single one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "notes/edit_fixture.hpp"
#include "notes/live_access.hpp"
#include "notes/recording.hpp"

using namespace mondrel;
using notes::testing::Engine;

namespace {

template <class F>
double median_ms(int runs, F&& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto a = std::chrono::steady_clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

double live_state_ms(size_t lines) {
    Engine f;
    notes::Note n = Engine::sample();
    n.status = "recording";
    auto s = std::make_shared<notes::RecordingSession>();
    s->note_id = f.insert(n);
    s->live = std::make_shared<notes::live::LiveState>("Dana");
    {
        auto g = s->live->live.lock();
        for (size_t i = 0; i < lines; ++i) {
            notes::live::LiveLine l;
            l.id = i + 1;
            l.start_ms = i * 2000;
            l.end_ms = l.start_ms + 1800;
            l.speaker = i % 3 == 0 ? "me" : "s" + std::to_string(2 + i % 4);
            l.text = "A sentence of about sixty characters said in the meeting " + std::to_string(i);
            l.final = true;
            (**g).lines.push_back(std::move(l));
        }
        (**g).names = {{"s2", "Ana"}, {"s3", "Bo"}};
        (**g).talk.talking = "s2";
    }
    **f.core->recording.lock() = s;
    size_t bytes = 0;
    const double ms = median_ms(21, [&] { bytes += json::write(*notes::live_state(f.e())).size(); });
    return bytes ? ms : -1;
}

double notes_people_ms(size_t count) {
    Engine f;
    for (size_t i = 0; i < count; ++i) {
        notes::Note n = Engine::sample();
        n.title = "Meeting " + std::to_string(i);
        n.speakers[1].name = "Person " + std::to_string(i % 300);
        f.insert(n);
    }
    size_t names = 0;
    const double ms = median_ms(5, [&] { names += notes::notes_people(f.e()).known.size(); });
    return names ? ms : -1;
}

}  // namespace

int main() {
    const double a = live_state_ms(2000), b = live_state_ms(4000);
    std::printf("live_state   2000 lines: %8.2f ms   4000 lines: %8.2f ms   ratio %.2f\n", a, b, b / a);
    const double c = notes_people_ms(1000), d = notes_people_ms(2000);
    std::printf("notes_people 1000 notes: %8.2f ms   2000 notes: %8.2f ms   ratio %.2f\n", c, d, d / c);
    return 0;
}
