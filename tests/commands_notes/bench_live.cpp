// Benchmark (not a test): the live picture at 2,000 and 4,000 live lines and the names offered
// at 1,000 and 2,000 notes, each the median of several runs. Prints one line per size and the
// ratio of the doubled size to the single one; the names offered during a meeting side by side
// with a plain reading of every note (the same list, checked).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "notes/edit_fixture.hpp"
#include "notes/live_access.hpp"
#include "notes/recording.hpp"
#include "notes/store.hpp"
#include "core/text.hpp"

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

// The names offered, the plain way: every note read, each name checked against every name taken.
std::vector<std::string> plain_offer(notes::NotesEngine& e, const std::string& own) {
    std::vector<std::string> names;
    for (const auto& item : notes::list_notes_filtered(*e.core, "")) {
        auto n = notes::get_note(*e.core, item.id);
        if (!n) continue;
        for (const auto& sp : n->speakers) {
            std::string name = text::trim(sp.name);
            if (name.empty()) continue;
            bool seen = false;
            for (const auto& t : names) seen = seen || text::ascii_iequals(t, name);
            if (!seen) names.push_back(name);
        }
    }
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return text::to_lower(a) < text::to_lower(b); });
    std::vector<std::string> out;
    for (const auto& n : names)
        if (!text::ascii_iequals(n, own) && out.size() < notes::live::kKnownPeople) out.push_back(n);
    return out;
}

struct Offer {
    double ms = -1, plain_ms = -1;
};

Offer offer_people_ms(size_t count) {
    Engine f;
    for (size_t i = 0; i < count; ++i) {
        notes::Note n = Engine::sample();
        n.title = "Meeting " + std::to_string(i);
        n.speakers[1].name = "Person " + std::to_string(i % 700);
        n.speakers[2].name = "Guest " + std::to_string(i);
        f.insert(n);
    }
    Offer o;
    std::vector<std::string> got, want;
    o.ms = median_ms(5, [&] { got = notes::live::offer_people(f.e()).known; });
    o.plain_ms = median_ms(5, [&] { want = plain_offer(f.e(), "Dana"); });
    if (got != want) {
        std::fprintf(stderr, "offer_people differs from the plain reading at %zu notes\n", count);
        o.ms = -1;
    }
    return o;
}

}  // namespace

int main() {
    const double a = live_state_ms(2000), b = live_state_ms(4000);
    std::printf("live_state   2000 lines: %8.2f ms   4000 lines: %8.2f ms   ratio %.2f\n", a, b, b / a);
    const double c = notes_people_ms(1000), d = notes_people_ms(2000);
    std::printf("notes_people 1000 notes: %8.2f ms   2000 notes: %8.2f ms   ratio %.2f\n", c, d, d / c);
    const Offer e1 = offer_people_ms(1000), e2 = offer_people_ms(2000);
    std::printf("offer_people 1000 notes: %8.2f ms   2000 notes: %8.2f ms   ratio %.2f\n", e1.ms, e2.ms, e2.ms / e1.ms);
    std::printf("plain        1000 notes: %8.2f ms   2000 notes: %8.2f ms   ratio %.2f\n", e1.plain_ms, e2.plain_ms,
                e2.plain_ms / e1.plain_ms);
    return e1.ms < 0 || e2.ms < 0 ? 1 : 0;
}
