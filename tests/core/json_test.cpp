#include <gtest/gtest.h>

#include "core/json.hpp"

using namespace mondrel;

TEST(Json, RepeatedKeyIsRefusedUnlessLastWins) {
    auto strict = json::parse(R"({"a": 1, "b": {"a": 2}, "a": 3})");
    ASSERT_FALSE(strict.ok());
    EXPECT_EQ(strict.error().message, "duplicate key `a` at line 1 column 28");

    auto lenient = json::parse(R"({"a": 1, "a": 3})", json::Duplicates::LastWins);
    ASSERT_TRUE(lenient.ok());
    EXPECT_EQ((*lenient)["a"], 3);

    // The same key in sibling objects is no repeat.
    EXPECT_TRUE(json::parse(R"([{"a": 1}, {"a": 2}])").ok());
}

TEST(Json, SyntaxErrorsCarryLineAndColumn) {
    auto r = json::parse("{\n  \"a\": 1,\n  \"b\" 2\n}");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().line, 3u);
    EXPECT_NE(r.error().message.find("at line 3 column"), std::string::npos) << r.error().message;
    EXPECT_FALSE(json::parse("{} x").ok());
    EXPECT_FALSE(json::parse("").ok());
}

TEST(Json, NestingDeeperThan512IsRefusedWhereItGoesTooDeep) {
    auto nest = [](size_t n, const std::string& open, const std::string& close, const std::string& inner = "") {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += open;
        s += inner;
        for (size_t i = 0; i < n; ++i) s += close;
        return s;
    };
    EXPECT_TRUE(json::parse(nest(512, "[", "]")).ok());
    EXPECT_TRUE(json::parse(std::string("[").append(nest(511, "{\"a\":", "}", "1")).append("]")).ok());
    // Brackets inside strings don't count.
    EXPECT_TRUE(json::parse("[\"" + std::string(600, '[') + "\\\"\"," + nest(511, "[", "]") + "]").ok());
    for (auto dup : {json::Duplicates::Reject, json::Duplicates::LastWins}) {
        auto arrays = json::parse(nest(513, "[", "]"), dup);
        ASSERT_FALSE(arrays.ok());
        EXPECT_EQ(arrays.error().message, "recursion limit exceeded at line 1 column 513");
        auto objects = json::parse_ordered("\n " + nest(100000, "{\"k\":", "}", "1"), dup);
        ASSERT_FALSE(objects.ok());
        EXPECT_EQ(objects.error().message, "recursion limit exceeded at line 2 column " + std::to_string(2 + 512 * 5));
    }
}

TEST(Json, TypedReadsFollowTheIntegerRules) {
    struct Case {
        const char* text;
        const char* expect;  // value as text, or the message
    } cases[] = {
        {"400", "400"},
        {"4294967295", "4294967295"},
        {"400.0", "invalid type: floating point `400.0`, expected u32"},
        {"1.0", "invalid type: floating point `1.0`, expected u32"},
        {"4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"-1", "invalid value: integer `-1`, expected u32"},
        {"\"5\"", "invalid type: string \"5\", expected u32"},
        {"true", "invalid type: boolean `true`, expected u32"},
        {"null", "invalid type: null, expected u32"},
        {"{}", "invalid type: map, expected u32"},
        {"[]", "invalid type: sequence, expected u32"},
    };
    for (auto& c : cases) {
        auto v = json::parse(c.text);
        ASSERT_TRUE(v.ok()) << c.text;
        auto r = json::expect_u32(*v);
        std::string got = r.ok() ? std::to_string(*r) : r.error().message;
        EXPECT_EQ(got, c.expect) << c.text;
    }
}

TEST(Json, F32RefusesFiniteValuesBeyondItsRange) {
    auto big = json::expect_f32(*json::parse("1e39"));
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error().message, "invalid value: floating point `1e39`, expected f32");
    auto ok = json::expect_f32(*json::parse("1"));
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(*ok, 1.0f);
}

TEST(Json, ShortestFloatForms) {
    struct Case {
        double v;
        const char* text;
    } f64[] = {{0.05, "0.05"}, {1.0, "1.0"}, {5.0, "5.0"}, {0.5, "0.5"}, {1e39, "1e39"}, {-2.5, "-2.5"},
               {123456.0, "123456.0"}, {1e-7, "1e-7"}, {0.0001, "0.0001"}, {1.5e300, "1.5e300"},
               {1e16, "1e16"}, {1234567890123456.0, "1234567890123456.0"}};
    for (auto& c : f64) EXPECT_EQ(json::format_f64(c.v), c.text);
    EXPECT_EQ(json::format_f32(0.05f), "0.05");
    EXPECT_EQ(json::format_f32(0.1f), "0.1");
    EXPECT_EQ(json::format_f32(1.0f), "1.0");

    // An f32 put into a tree is written in its own shortest form, not widened.
    json::OJson o;
    o["volume"] = json::f32_as_json(0.05f);
    o["whole"] = 2.0;
    o["inf"] = std::numeric_limits<double>::infinity();
    EXPECT_EQ(json::write(o), R"({"volume":0.05,"whole":2.0,"inf":null})");
}

TEST(Json, WritersKeepOrderAndPrettyForm) {
    json::OJson o;
    o["zeta"] = 1;
    o["alpha"] = json::OJson::array();
    o["mid"] = json::OJson::object();
    o["list"] = {1, "é\n"};
    EXPECT_EQ(json::write(o, 2),
              "{\n  \"zeta\": 1,\n  \"alpha\": [],\n  \"mid\": {},\n  \"list\": [\n    1,\n    \"é\\n\"\n  ]\n}");
    json::Json sorted;
    sorted["b"] = 1;
    sorted["B"] = 2;
    sorted["a"] = 3;
    EXPECT_EQ(json::write(sorted), R"({"B":2,"a":3,"b":1})");
}
