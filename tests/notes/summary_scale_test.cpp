// A model's answer with long runs of blank lines is stored in time linear in its size.
#include <gtest/gtest.h>

#include <algorithm>

#include "testkit/cpu_time.hpp"
#include "notes/summary_reply.hpp"

using namespace mondrel;
using namespace mondrel::notes;
using mondrel::testkit::thread_seconds;

TEST(SummaryScale, BlankLineRunsScaleLinearly) {
    const std::vector<ActionItem> items = {ActionItem{"T", "", "", false}};
    auto answer = [](const std::string& filler) {
        return "## Overview\n" + filler + "Text\n## Action items\n" + filler + "- old";
    };
    // 300,000 line breaks in a row, beside as many bytes of short lines.
    const std::string blanks = answer(std::string(300000, '\n'));
    std::string lines_text;
    for (int i = 0; i < 150000; ++i) lines_text += "x\n";
    const std::string plain = answer(lines_text);

    // Every run of blank lines is one blank line; the old lines of the action items section go.
    EXPECT_EQ(stored_summary(blanks, items, "Alex"),
              "## Your action items\nNone.\n\n## Overview\n\nText\n## Action items\n- [ ] T");

    auto time_of = [&](const std::string& md) {
        const double t0 = thread_seconds();
        const std::string out = stored_summary(md, items, "Alex");
        const double s = thread_seconds() - t0;
        EXPECT_FALSE(out.empty());
        return s;
    };
    const auto [with_blanks, with_lines] =
        testkit::best_of(3, [&] { return time_of(blanks); }, [&] { return time_of(plain); });
    // One pass over either text takes about as long; taking one break at a time out of the
    // joined text grows with the square of the run (over six times as long at this size).
    EXPECT_LE(with_blanks, 3.0 * with_lines) << with_blanks << " s beside " << with_lines << " s";
    RecordProperty("blank_runs", std::to_string(with_blanks));
    RecordProperty("short_lines", std::to_string(with_lines));
}
