// Reading voiceprints files: which members give people, in which order, and the three sentences.
#include "commands_voices/voiceprints.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/fs.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::commands_voices {
namespace {

// A JSON array of n numbers 0.5, 1.5, ... with `extra` written in after the first one.
std::string numbers(size_t n, const std::string& extra = "") {
    std::string s = "[";
    for (size_t i = 0; i < n; ++i) {
        if (i) s += ",";
        s += std::to_string(i) + ".5";
        if (i == 0 && !extra.empty()) s += "," + extra;
    }
    return s + "]";
}

voices::Print expected_print() {
    voices::Print p;
    for (size_t i = 0; i < kPrintLength; ++i) p.push_back(static_cast<float>(i) + 0.5f);
    return p;
}

std::vector<std::string> names_of(const std::vector<VoiceprintEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

TEST(Voiceprints, UsableMembersComeOutTrimmedInByteOrderOfTheirKeys) {
    struct Case {
        const char* what;
        std::string members;
        std::vector<std::string> names;
    };
    const std::string ok = numbers(192);
    const std::vector<Case> cases = {
        {"191 and 193 numbers are left out", R"("Ann":)" + numbers(191) + R"(,"Bea":)" + numbers(193) + R"(,"Cy":)" + ok,
         {"Cy"}},
        {"strings and nulls among 192 numbers are passed over", R"("Ann":)" + numbers(192, R"("x",null,[1],{"a":1})"),
         {"Ann"}},
        {"a key with blanks around it is trimmed; a blank key is left out", R"(" Ann ":)" + ok + R"(,"   ":)" + ok,
         {"Ann"}},
        {"Ann and Ann with a blank give two entries named Ann", R"("Ann":)" + ok + R"(,"Ann ":)" + ok, {"Ann", "Ann"}},
        {"upper case sorts before lower case", R"("adam":)" + ok + R"(,"Zoe":)" + ok, {"Zoe", "adam"}},
        {"a member that isn't an array is passed over", R"("Ann":"x","Bo":{"a":1},"Cy":)" + ok, {"Cy"}},
        {"a repeated key: its last member counts", R"("Ann":)" + ok + R"(,"Ann":[1,2])" + R"(,"Bo":)" + ok, {"Bo"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = read_voiceprints_text(R"({"other":1,"voiceprints":{)" + c.members + "}}");
        if (c.names.empty()) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().message, kNoUsable);
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error().message;
        EXPECT_EQ(names_of(*r), c.names);
        for (const auto& e : *r) EXPECT_EQ(e.print, expected_print());
    }
}

TEST(Voiceprints, WholeNumbersAreTakenAsValues) {
    std::string arr = "[";
    for (int i = 0; i < 192; ++i) arr += std::string(i ? "," : "") + (i % 2 ? "1" : "0");
    arr += "]";
    auto r = read_voiceprints_text(R"({"voiceprints":{"Ann":)" + arr + "}}");
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].print[0], 0.0f);
    EXPECT_EQ((*r)[0].print[1], 1.0f);
}

TEST(Voiceprints, TextsThatAreNotVoiceprintsFilesAnswerTheirSentence) {
    struct Case {
        const char* what;
        std::string text;
        const char* answer;
    };
    const std::vector<Case> cases = {
        {"a top-level array", "[" + numbers(192) + "]", kNotVoiceprints},
        {"a voiceprints array", R"({"voiceprints":[)" + numbers(192) + "]}", kNotVoiceprints},
        {"plain text", "Ann and Bea", kNotVoiceprints},
        {"no voiceprints key (other case)", R"({"Voiceprints":{"Ann":)" + numbers(192) + "}}", kNotVoiceprints},
        {"an empty voiceprints object", R"({"voiceprints":{}})", kNoUsable},
        {"invalid UTF-8", std::string("{\"voiceprints\":{\"A\xff\":") + numbers(192) + "}}", kCouldntRead},
        {"nested 10,000 deep", std::string(10000, '[') + std::string(10000, ']'), kNotVoiceprints},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = read_voiceprints_text(c.text);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, c.answer);
    }
}

TEST(Voiceprints, FilesThatCantBeReadAndALargeFile) {
    testkit::TempDir dir;
    auto missing = read_voiceprints_file(dir.path() / "none.json");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, kCouldntRead);

    // 50 MB: one member whose array is mostly blanks, so it parses and is left out as too long.
    std::string big = R"({"voiceprints":{"Ann":[)" + std::string(50u << 20, ' ') + "1]}}";
    ASSERT_TRUE(fs::write_atomic(dir.path() / "big.json", big).ok());
    auto r = read_voiceprints_file(dir.path() / "big.json");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, kNoUsable);

    ASSERT_TRUE(fs::write_atomic(dir.path() / "ok.json", R"({"voiceprints":{"Ann":)" + numbers(192) + "}}").ok());
    auto ok = read_voiceprints_file(dir.path() / "ok.json");
    ASSERT_TRUE(ok.ok()) << ok.error().message;
    EXPECT_EQ(names_of(*ok), std::vector<std::string>{"Ann"});
}

}  // namespace
}  // namespace mondrel::commands_voices
