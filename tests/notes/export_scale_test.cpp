// A summary line with a long run of bold marks exports as plain text in time linear in its size.
#include <gtest/gtest.h>

#include <algorithm>

#include "testkit/cpu_time.hpp"
#include "notes/export/export.hpp"

using namespace mondrel;
using namespace mondrel::notes;
using mondrel::testkit::thread_seconds;

TEST(ExportScale, BoldMarkRunsScaleLinearly) {
    // What's left of a run of stars is one star when the run is odd.
    for (auto [in, out] : std::vector<std::pair<const char*, const char*>>{
             {"**a** b", "a b"}, {"***", "*"}, {"****", ""}, {"a*****b", "a*b"}, {"* * **", "* * "}}) {
        EXPECT_EQ(exports::plain_line(in), out) << in;
        EXPECT_EQ(exports::without_bold_marks(in), out) << in;
    }

    auto note_with = [](const std::string& line) {
        Note n;
        n.title = "Stars";
        n.summary = "## Notes\n" + line + "\n";
        return n;
    };
    // A line of 200,001 stars beside a line of as many letters.
    const Note stars = note_with(std::string(200001, '*')), letters = note_with(std::string(200001, 'x'));
    exports::Options options;
    options.title = false;
    auto txt = exports::render_text(stars, exports::ExportPart::Summary, exports::ExportFormat::Txt, options);
    ASSERT_TRUE(txt.ok());
    EXPECT_EQ(*txt, "Notes\n*");

    auto time_of = [&](const Note& n) {
        const double t0 = thread_seconds();
        auto r = exports::render_text(n, exports::ExportPart::Summary, exports::ExportFormat::Txt, options);
        const double s = thread_seconds() - t0;
        EXPECT_TRUE(r.ok());
        return s;
    };
    const auto [with_stars, with_letters] =
        testkit::best_of(5, [&] { return time_of(stars); }, [&] { return time_of(letters); });
    // One pass over either line takes about as long; taking the marks out one pair at a time,
    // each time from the start, grows with the square of the run (78 times as long here).
    EXPECT_LE(with_stars, 4.0 * with_letters) << with_stars << " s beside " << with_letters << " s";
    RecordProperty("stars", std::to_string(with_stars));
    RecordProperty("letters", std::to_string(with_letters));
}
