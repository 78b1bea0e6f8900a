// The complete default settings.json, byte for byte, against a hand-written file.
#include <gtest/gtest.h>

#include <string>

#include "settings/settings.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::settings {
namespace {

std::string golden() { return testkit::read_text(MONDREL_SETTINGS_GOLDEN); }

// The same JSON text without the white space outside strings.
std::string compacted(const std::string& pretty) {
    std::string out;
    bool in_string = false, escaped = false;
    for (char c : pretty) {
        if (in_string) {
            out += c;
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == ' ' || c == '\n') continue;
        if (c == '"') in_string = true;
        out += c;
    }
    return out;
}

TEST(FullGolden, DefaultRecordWritesTheGoldenFile) {
    const std::string g = golden();
    ASSERT_GT(g.size(), 10000u);
    EXPECT_EQ(Settings::defaults().to_json(2), g);
    EXPECT_EQ(Settings::defaults().to_json(), compacted(g));
}

TEST(FullGolden, GoldenReadsBackToTheSameBytes) {
    auto s = parse(golden());
    ASSERT_TRUE(s.ok()) << s.error().message;
    EXPECT_EQ(*s, Settings::defaults());
    EXPECT_EQ(s->to_json(2), golden());
}

TEST(FullGolden, FirstStartHasEveryDefaultSection) {
    testkit::TempDir dir;
    Settings s = load(dir.path());
    EXPECT_TRUE(s.privacy.first_ping_pending);
    s.privacy.first_ping_pending = false;
    EXPECT_EQ(s, Settings::defaults());
}

}  // namespace
}  // namespace mondrel::settings
