#include "core/installed.hpp"
#include "llm/store.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::llm;
namespace stdfs = std::filesystem;

namespace {

const std::string kFixture =
    R"({"lists":{"anthropic":{"at":1800000000,"models":[{"provider":"anthropic","id":"claude-haiku-4-5",)"
    R"("name":"Claude Haiku 4.5","context":200000,"in_per_m":0.075,"out_per_m":3.0,"good_for_deep":false}]},)"
    R"("groq":{"at":-1,"models":[{"provider":"groq","id":"openai/gpt-oss-20b","name":"openai/gpt-oss-20b",)"
    R"("context":null,"in_per_m":null,"out_per_m":null,"good_for_deep":true}]}},)"
    R"("caps":{"groq|openai/gpt-oss-20b":{"tpm":null,"ok":5123},"groq|qwen/qwen3":{"tpm":6000,"ok":0}},)"
    R"("deep":[[18000,1400],[0,4294967295]]})";

struct Loaded {
    Installed<models::ModelCache> cache;
    testkit::TempDir dir;
    stdfs::path file = dir / models::kFileName;
    void load_text(const std::string& text) {
        testkit::write_text(file, text);
        models::load(dir.path());
    }
};

bool empty_store() {
    return !models::listing("anthropic") && !models::listing("groq") && !models::cap("groq|openai/gpt-oss-20b") &&
           models::deep_pairs().empty();
}

}  // namespace

TEST(ModelCache, FixtureSurvivesLoadAndSaveByteForByte) {
    Loaded l;
    l.load_text(kFixture);
    ASSERT_TRUE(models::is_loaded());
    auto a = models::listing("anthropic");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->models.at(0).in_per_m, 0.075);
    EXPECT_EQ(models::listing("groq")->at, -1);
    EXPECT_FALSE(models::find_entry("groq", "openai/gpt-oss-20b")->context);
    EXPECT_EQ(models::cap("groq|qwen/qwen3")->tpm, 6000u);
    testkit::write_text(l.file, "scribbled");
    models::serialize_store();
    EXPECT_EQ(testkit::read_text(l.file), kFixture);
    EXPECT_FALSE(stdfs::exists(l.dir / "llm-models.json.tmp"));
}

TEST(ModelCache, ArrayFormsAndMissingOptionalsLoad) {
    const std::string arrays =
        R"([{"anthropic":[1800000000,[["anthropic","claude-haiku-4-5","Claude Haiku 4.5",200000,0.075,3,false]]],)"
        R"("groq":{"models":[{"good_for_deep":true,"name":"openai/gpt-oss-20b","id":"openai/gpt-oss-20b",)"
        R"("provider":"groq","extra":[1,2]}],"at":-1}},)"
        R"({"groq|openai/gpt-oss-20b":[null,5123],"groq|qwen/qwen3":{"ok":0,"tpm":6000}},)"
        R"([[18000,1400],[0,4294967295]]]  )"
        "\n";
    Loaded l;
    l.load_text(arrays);
    models::serialize_store();
    EXPECT_EQ(testkit::read_text(l.file), kFixture);
}

TEST(ModelCache, DamagedFilesGiveAnEmptyStoreAndStayOnDisk) {
    const std::string good_listing = R"({"at":1,"models":[]})";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"no deep", R"({"lists":{},"caps":{}})"},
        {"second object", R"({"lists":{},"caps":{},"deep":[]}{})"},
        {"trailing garbage", R"({"lists":{},"caps":{},"deep":[]} x)"},
        {"negative ok", R"({"lists":{},"caps":{"groq|a":{"tpm":null,"ok":-1}},"deep":[]})"},
        {"fractional tpm", R"({"lists":{},"caps":{"groq|a":{"tpm":8000.5,"ok":1}},"deep":[]})"},
        {"tpm written as float", R"({"lists":{},"caps":{"groq|a":{"tpm":8000.0,"ok":1}},"deep":[]})"},
        {"tpm with exponent", R"({"lists":{},"caps":{"groq|a":{"tpm":8e3,"ok":1}},"deep":[]})"},
        {"ok beyond 32 bits", R"({"lists":{},"caps":{"groq|a":{"tpm":null,"ok":4294967296}},"deep":[]})"},
        {"top-level duplicate", R"({"lists":{},"caps":{},"deep":[],"deep":[]})"},
        {"duplicate in a model",
         R"({"lists":{"groq":{"at":1,"models":[{"provider":"groq","id":"a","id":"b","name":"n","good_for_deep":false}]}},"caps":{},"deep":[]})"},
        {"model without name",
         R"({"lists":{"groq":{"at":1,"models":[{"provider":"groq","id":"a","good_for_deep":false}]}},"caps":{},"deep":[]})"},
        {"price as text",
         R"({"lists":{"groq":{"at":1,"models":[{"provider":"groq","id":"a","name":"a","in_per_m":"1","good_for_deep":false}]}},"caps":{},"deep":[]})"},
        {"fractional at", R"({"lists":{"groq":{"at":1.5,"models":[]}},"caps":{},"deep":[]})"},
        {"deep triple", R"({"lists":{},"caps":{},"deep":[[1,2,3]]})"},
        {"short top array", "[{},{}]"},
        {"empty", ""},
        {"null", "null"},
        {"not UTF-8", "{\"lists\":{\"gr\xff\":" + good_listing + "},\"caps\":{},\"deep\":[]}"},
    };
    for (const auto& [name, text] : cases) {
        Loaded l;
        l.load_text(R"({"lists":{"groq":)" + good_listing + R"(},"caps":{},"deep":[[1,2]]})");
        ASSERT_TRUE(models::listing("groq")) << name;
        l.load_text(text);
        EXPECT_TRUE(models::is_loaded()) << name;
        EXPECT_TRUE(empty_store()) << name;
        EXPECT_FALSE(models::listing("groq")) << name;
        EXPECT_EQ(testkit::read_text(l.file), text) << name;
    }
}

TEST(ModelCache, TrailingBlanksAndUnknownKeysAreFine) {
    Loaded l;
    l.load_text("{\"deep\":[],\"x\":{\"y\":1},\"caps\":{},\"lists\":{\"groq\":{\"at\":5,\"models\":[]}}} \r\n\t ");
    ASSERT_TRUE(models::listing("groq"));
    EXPECT_EQ(models::listing("groq")->at, 5);
}

TEST(ModelCache, SameTpmTwiceWritesOnce) {
    Loaded l;
    models::load(l.dir.path());
    EXPECT_FALSE(stdfs::exists(l.file));
    set_tpm_cap("openai/gpt-oss-120b", 8000);
    const std::string expected =
        R"({"lists":{},"caps":{"groq|openai/gpt-oss-120b":{"tpm":8000,"ok":0}},"deep":[]})";
    ASSERT_EQ(testkit::read_text(l.file), expected);
    auto old_time = stdfs::file_time_type::clock::now() - std::chrono::hours(1);
    stdfs::last_write_time(l.file, old_time);
    set_tpm_cap("openai/gpt-oss-120b", 8000);
    EXPECT_EQ(stdfs::last_write_time(l.file), old_time);
    EXPECT_EQ(testkit::read_text(l.file), expected);
    models::raise_ok("groq|openai/gpt-oss-120b", 0);  // not grown: no save
    EXPECT_EQ(stdfs::last_write_time(l.file), old_time);
    models::raise_ok("groq|openai/gpt-oss-120b", 700);
    EXPECT_EQ(models::cap("groq|openai/gpt-oss-120b")->ok, 700u);
    EXPECT_NE(stdfs::last_write_time(l.file), old_time);
}

TEST(ModelCache, DeepPairsKeepTheNewestTwenty) {
    Loaded l;
    models::load(l.dir.path());
    for (uint32_t i = 0; i < 22; ++i) models::append_deep(i, i * 10);
    auto d = models::deep_pairs();
    ASSERT_EQ(d.size(), 20u);
    EXPECT_EQ(d.front(), std::make_pair(2u, 20u));
    auto back = models::parse_store(testkit::read_text(l.file));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->deep, d);
}

TEST(ModelCache, BeforeLoadNothingIsFoundOrWritten) {
    Installed<models::ModelCache> cache;
    testkit::TempDir dir;
    testkit::ScopedEnv home("HOME", dir.path().string());
    EXPECT_FALSE(models::is_loaded());
    set_tpm_cap("m", 5);
    models::raise_ok("groq|m", 5);
    models::append_deep(1, 2);
    models::replace_listing("groq", models::Listing{1, {}});
    models::serialize_store();
    EXPECT_FALSE(models::cap("groq|m"));
    EXPECT_FALSE(models::listing("groq"));
    EXPECT_TRUE(models::deep_pairs().empty());
    EXPECT_TRUE(stdfs::is_empty(dir.path()));
    EXPECT_FALSE(stdfs::exists(models::kFileName));
}
