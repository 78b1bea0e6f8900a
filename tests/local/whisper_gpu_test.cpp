#include "core/installed.hpp"
#include "local/whisper_gpu.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "local/engine.hpp"
#include "local/gpu/cards.hpp"
#include "local/gpu/ortdyn.hpp"
#include "local/gpu/runtime.hpp"
#include "local/gpu_state.hpp"
#include "local/models.hpp"
#include "local/report.hpp"
#include "local/speech_fixture.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::local;
using namespace mondrel::local::gpu::whisper_detail;
namespace rt = mondrel::local::gpu::runtime;
namespace od = mondrel::local::gpu::ortdyn;
using gpu::GpuWhisper;

namespace {

const stdfs::path kOrtLibrary = MONDREL_ORT_LIBRARY;
const std::string kTableText = "Hello world from the table.!";
const std::string kRepeat9 = "Hello la la la la la la la la la.";
const std::string kRepeat8 = "Hello la la la la la la la la.";

// The table naming the pinned runtime library, so the runtime folder counts as installed.
std::shared_ptr<rt::Table> runtime_table() {
    auto t = std::make_shared<rt::Table>();
    t->package = "test-runtime-1.28.2.zip";
    t->package_sha256 = std::string(64, '0');
    t->version = "1.28.2";
    t->members = {{"lib/libonnxruntime.so", "libonnxruntime.so", stdfs::file_size(kOrtLibrary), std::string(64, 'a')}};
    t->libraries = {"libonnxruntime.so"};
    return t;
}

// 16 kHz of a quiet tone.
std::vector<float> tone(size_t n) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = float(0.1 * std::sin(double(i) * 0.17));
    return x;
}

stdfs::path variant(const std::string& name) { return speech_test::models() / "whisper-gpu" / name; }

// "la lo la lo …" of n tokens.
std::string alternating(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += i % 2 ? " lo" : " la";
    return s.substr(1);
}

// One runtime copy of our own for the whole suite.
class WhisperGpuTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir();
        stdfs::copy_file(kOrtLibrary, dir_->path() / "libonnxruntime.so");
        auto r = rt::load_from(dir_->path(), *runtime_table());
        ASSERT_TRUE(r) << r.error().message;
        runtime_ = new rt::RuntimePtr(*r);
    }
    static void TearDownTestSuite() {
        delete runtime_;
        delete dir_;
    }
    static const rt::RuntimePtr& runtime() { return *runtime_; }

    static Result<std::shared_ptr<GpuWhisper>> open(const stdfs::path& folder, od::Device device,
                                                    std::optional<std::string> language = "en") {
        return GpuWhisper::open(runtime(), folder, device, std::move(language));
    }
    static std::shared_ptr<GpuWhisper> opened(const std::string& name, od::Device device,
                                              std::optional<std::string> language = "en") {
        auto w = open(variant(name), device, std::move(language));
        EXPECT_TRUE(w) << name << ": " << (w ? "" : w.error().message);
        return w ? *w : nullptr;
    }

    static inline testkit::TempDir* dir_ = nullptr;
    static inline rt::RuntimePtr* runtime_ = nullptr;
};

const od::Device kCard = od::Device::card(0);
const od::Device kCpu = od::Device::processor(2);

TEST_F(WhisperGpuTest, OneSecondGivesTheTablesTextOnCardAndProcessorInBothScoreTypes) {
    for (const char* name : {"table", "half"}) {
        for (od::Device d : {kCard, kCpu}) {
            auto w = opened(name, d);
            ASSERT_TRUE(w);
            EXPECT_EQ(w->uses_card(), d.kind == 0);
            auto text = w->transcribe(tone(16000));
            ASSERT_TRUE(text) << name << ": " << text.error().message;
            EXPECT_EQ(*text, kTableText) << name;
        }
    }
}

TEST_F(WhisperGpuTest, BadSamplesAndTenMinutesStillGiveText) {
    auto w = opened("table", kCpu);
    ASSERT_TRUE(w);
    std::vector<float> ten_minutes = tone(9600000);
    ten_minutes[10] = std::numeric_limits<float>::quiet_NaN();
    ten_minutes[20] = std::numeric_limits<float>::infinity();
    ten_minutes[30] = -std::numeric_limits<float>::infinity();
    auto text = w->transcribe(ten_minutes);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, kTableText);
}

TEST_F(WhisperGpuTest, ZeroSamplesGiveEmptyTextWithoutAnyRun) {
    // Every run of this model fails (its scores are integers), so "" proves nothing ran.
    for (od::Device d : {kCard, kCpu}) {
        auto w = opened("int-scores", d);
        ASSERT_TRUE(w);
        auto empty = w->transcribe({});
        ASSERT_TRUE(empty) << empty.error().message;
        EXPECT_EQ(*empty, "");
        EXPECT_FALSE(w->transcribe(tone(1600)));
    }
}

TEST_F(WhisperGpuTest, LanguageIsFixedWhenTheModelListsItElseDetectedPerCall) {
    struct Case {
        std::optional<std::string> language;
        std::optional<int64_t> fixed;
        std::string text;
    };
    const Case cases[] = {
        {"de", 53, "Hallo world from the table.!"},
        {"DE", 53, "Hallo world from the table.!"},
        {"en", 52, kTableText},
        // Unknown or none: detected; "en" and "fr" tie, so the larger id (fr) wins.
        {"xx", std::nullopt, "Bonjour world from the table.!"},
        {std::nullopt, std::nullopt, "Bonjour world from the table.!"},
    };
    for (const Case& c : cases) {
        auto w = opened("table", kCard, c.language);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->language(), c.fixed) << c.language.value_or("none");
        auto text = w->transcribe(tone(16000));
        ASSERT_TRUE(text) << text.error().message;
        EXPECT_EQ(*text, c.text) << c.language.value_or("none");
    }
    // No language id below the number of scores.
    auto w = opened("no-language", kCpu, std::nullopt);
    ASSERT_TRUE(w);
    auto text = w->transcribe(tone(16000));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "No language found");
}

TEST_F(WhisperGpuTest, ResultChecksSendTheCardBackButTheProcessorReturnsTheText) {
    const std::string ffd = "\xEF\xBF\xBD";
    const std::string long_text = "abcdefghij klmnopqrst abcdefghij klmnopqrst abcdefghij klmnopqrst abcdefghij "
                                  "klmnopqrst abcdefghij klmnopqrst abcdefghij klmnopqrst";
    ASSERT_EQ(long_text.size(), 131u);
    struct Case {
        std::string model;
        size_t n;
        std::string card;  // the card's error, or "" when it returns the text
        std::string text;  // what the processor returns
    };
    const Case cases[] = {
        {"repeat9", 16000, "bad result: one token repeated 9 times", kRepeat9},
        {"repeat8", 16000, "", kRepeat8},
        {"endless", 16000, "bad result: used all 34 tokens it was allowed", alternating(34)},
        {"endless", 8000, "bad result: used all 29 tokens it was allowed", alternating(29)},
        {"endless", 480000, "bad result: used all 220 tokens it was allowed", alternating(220)},
        {"broken-text", 16000, "bad result: text has characters that aren't text", "Hello" + ffd + " world"},
        {"too-long", 16000, "bad result: 131 characters from 1 s of audio (at most 116 expected)", long_text},
        {"too-long", 8000, "bad result: 131 characters from 0 s of audio (at most 68 expected)", long_text},
        {"too-long", 48000, "", long_text},  // 3 s allow 212 characters
    };
    for (const Case& c : cases) {
        const std::string label = c.model + " " + std::to_string(c.n);
        auto card = opened(c.model, kCard);
        auto cpu = opened(c.model, kCpu);
        ASSERT_TRUE(card && cpu) << label;
        auto on_card = card->transcribe(tone(c.n));
        if (c.card.empty()) {
            ASSERT_TRUE(on_card) << label << ": " << on_card.error().message;
            EXPECT_EQ(*on_card, c.text) << label;
        } else {
            ASSERT_FALSE(on_card) << label << ": " << *on_card;
            EXPECT_EQ(on_card.error().message, c.card) << label;
        }
        auto on_cpu = cpu->transcribe(tone(c.n));
        ASSERT_TRUE(on_cpu) << label << ": " << on_cpu.error().message;
        EXPECT_EQ(*on_cpu, c.text) << label;
    }
}

TEST_F(WhisperGpuTest, ScoreAndInputProblemsAreSentences) {
    struct Case {
        std::string model;
        std::string error;
    };
    const Case cases[] = {
        {"int-scores", "The graphics card returned scores in a type we don't read"},
        {"short-scores", "The graphics card returned too few scores"},
        {"asks-encoder", "The model asks for an input we don't have (encoder_hidden_states)"},
    };
    for (const Case& c : cases) {
        for (od::Device d : {kCard, kCpu}) {
            auto w = opened(c.model, d);
            ASSERT_TRUE(w);
            for (int call = 0; call < 2; ++call) {  // a failed call leaves the engine as it was
                auto text = w->transcribe(tone(16000));
                ASSERT_FALSE(text) << c.model;
                EXPECT_EQ(text.error().message, c.error) << c.model;
            }
        }
    }
}

// A copy of the table model with one file changed.
class WhisperGpuBuildTest : public WhisperGpuTest {
protected:
    static stdfs::path copy(const testkit::TempDir& into) {
        const stdfs::path to = into.path() / "model";
        stdfs::copy(variant("table"), to, stdfs::copy_options::recursive);
        return to;
    }
    static void edit(const stdfs::path& file, const std::string& from, const std::string& to) {
        std::string text = *fs::read_file(file);
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        ASSERT_TRUE(fs::write_file(file, text));
    }
    testkit::TempDir tmp;
};

TEST_F(WhisperGpuBuildTest, UnreadableFilesAreNamed) {
    struct Case {
        std::string file;
        std::string from;  // "" removes the file
        std::string to;
        std::string error;
    };
    const std::string settings = "Unreadable model settings";
    const Case cases[] = {
        {"config.json", "\"vocab_size\"", "\"vocab\"", settings},
        {"config.json", "\"vocab_size\": 64", "\"vocab_size\": 64.0", settings},
        {"config.json", "\"num_mel_bins\": 80", "\"num_mel_bins\": -80", settings},
        {"config.json", "{", "[", settings},
        {"generation_config.json", "\"transcribe\"", "\"transcribe-not\"", settings},
        {"generation_config.json", "\"eos_token_id\": 50", "\"eos_token_id\": \"50\"", settings},
        {"generation_config.json", "\"suppress_tokens\": [\n  13", "\"suppress_tokens\": [\n  1.5", settings},
        {"generation_config.json", "\"<|de|>\": 53", "\"<|de|>\": 53, \"<|de|>\": 54", settings},
        {"tokenizer.json", "\"vocab\"", "\"words\"", "Unreadable tokenizer"},
        {"tokenizer.json", "\"Hello\": 0", "\"Hello\": 3.0", "Unreadable tokenizer"},
        {"tokenizer.json", "\"Hello\": 0", "\"Hello\": 99999999999", "Unreadable tokenizer"},
        {"tokenizer.json", "{", "{{", "Unreadable tokenizer"},
        {"generation_config.json", "", "", "The model's files are missing; download it again"},
        {"tokenizer.json", "", "", "The model's files are missing; download it again"},
        {"onnx/decoder_model_fp16.onnx", "", "", "The model's files are missing; download it again"},
    };
    for (const Case& c : cases) {
        testkit::TempDir into;
        const stdfs::path folder = copy(into);
        if (c.from.empty())
            stdfs::remove(folder / c.file);
        else
            edit(folder / c.file, c.from, c.to);
        auto w = open(folder, kCpu);
        ASSERT_FALSE(w) << c.file << " " << c.to;
        EXPECT_EQ(w.error().message, c.error) << c.file << " " << c.to;
    }
}

TEST_F(WhisperGpuBuildTest, AFailedSessionIsTheRuntimesMessageAndLeavesNothingOpen) {
    const stdfs::path folder = copy(tmp);
    ASSERT_TRUE(fs::write_file(folder / "onnx" / "decoder_with_past_model_fp16.onnx", "not a model"));
    const long holders = runtime().use_count();
    auto w = open(folder, kCard);
    ASSERT_FALSE(w);
    auto direct = od::open_session(runtime(), folder / "onnx", "decoder_with_past_model_fp16.onnx", kCard);
    ASSERT_FALSE(direct);
    EXPECT_EQ(w.error().message, direct.error().message);
    EXPECT_EQ(runtime().use_count(), holders);  // the two sessions opened first were released
}

TEST(WhisperChoice, CandidatesTiesAndTheEnd) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const gpu::TokenRules rules{9, 6, {2}, {3}};  // eos 9, no-timestamps 6, suppress 2, begin-suppress 3
    struct Case {
        std::vector<float> scores;
        bool first;
        int64_t chosen;
    };
    const Case cases[] = {
        {{1, 5, 0, 0, 0, 0, 0, 90, 90, 90}, false, 1},       // ids above no-timestamps never count
        {{1, 0, 9, 0, 0, 0, 0, 0, 0, 0}, false, 0},          // a suppressed id never counts
        {{1, 0, 0, 9, 0, 0, 0, 0, 0, 0}, true, 0},           // begin-suppressed: not first...
        {{1, 0, 0, 9, 0, 0, 0, 0, 0, 0}, false, 3},          // ...but later
        {{0, 4, 0, 0, 4, 0, 4, 0, 0, 0}, false, 1},          // a tie: the lowest id
        {{nan, 1, 0, nan, 0, 0, 0, 0, 0, 0}, false, 1},      // NaN never wins
        {{nan, -inf, -inf, nan, -inf, -inf, -inf, 5, 5, 5}, false, 9},  // nothing above -inf: eos
        {{-inf, -inf, -inf, -inf, -inf, -inf, 6}, false, 6}, // no-timestamps itself may be chosen
        {{-3, -1}, false, 1},                                // fewer scores than ids
        {{}, true, 9},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(choose(cases[i].scores, rules, cases[i].first), cases[i].chosen) << "case " << i;
}

TEST(WhisperChoice, LanguageByTotalOrderWithTiesToTheLargerId) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<int64_t> ids = {2, 3, 5};
    struct Case {
        std::vector<float> scores;
        std::optional<int64_t> language;
    };
    const Case cases[] = {
        {{0, 0, 1, 3, 0, 2}, 3},
        {{0, 0, 4, 1, 0, 4}, 5},          // a tie: the larger id
        {{0, 0, 0.0f, -0.0f, 0, -0.0f}, 2},  // +0 is above -0
        {{0, 0, 1e30f, nan, 0, 1}, 3},    // a (positive) NaN is above everything
        {{0, 0, 1, 7}, 3},                // 5 is past the scores
        {{0, 0}, std::nullopt},           // no language id below the score count
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(detect_language(cases[i].scores, ids), cases[i].language) << "case " << i;
}

TEST(WhisperText, BudgetLimitAndByteLevelTokens) {
    struct Case {
        size_t n, budget, limit;
    };
    for (const Case& c : {Case{0, 24, 68}, Case{8000, 29, 68}, Case{16000, 34, 116}, Case{15999, 33, 68},
                          Case{480000, 220, 1508}, Case{9600000, 220, 28868}})
        EXPECT_EQ(std::make_pair(token_budget(c.n), char_limit(c.n)), std::make_pair(c.budget, c.limit)) << c.n;

    EXPECT_EQ(token_bytes("\xC4\xA0world"), " world");            // U+0120 is the space
    EXPECT_EQ(token_bytes("\xC4\x8A\xC3\x82\xC5\x82"), "\n\xC2\xA0");  // newline, then a no-break space
    EXPECT_EQ(token_bytes("\xE2\x82\xAC"), std::nullopt);         // a character outside the map
    EXPECT_EQ(token_bytes("\xC5\x84"), std::nullopt);             // U+0144: one past the 68
    // Every byte has exactly one character.
    std::string all;
    for (char32_t c = 0; c < 0x144; ++c) {
        if (c < 33) continue;
        if ((c >= 127 && c <= 160) || c == 173) continue;
        text::append_utf8(all, c);
    }
    auto bytes = token_bytes(all);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 256u);
    std::vector<bool> seen(256);
    for (unsigned char b : *bytes) seen[b] = true;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256);
}

// --- the whole road: engine cache, card slot, fall-back and the user's notice ----------------

class FakeEnumerator final : public platform::GpuEnumerator {
public:
    std::vector<GpuCard> list() override {
        GpuCard c;
        c.name = "Fabrikam Graphics 7000";
        c.dedicated = uint64_t(8) << 30;
        c.vendor = 0x10de;
        c.d3d12 = true;
        c.luid = 0x100;
        return {c};
    }
};

class CardFallbackTest : public ::testing::Test {
protected:
    Installed<gpu::CardState> card_state;
    Installed<rt::RuntimeSlot> slot;
    Installed<ReportSinks> sinks;
    void SetUp() override {
        gpu::set_enumerator(std::make_shared<FakeEnumerator>());
        rt::set_table(runtime_table());
    }
    void TearDown() override {
        set_seams(EngineSeams{});
        rt::set_table(nullptr);
        gpu::set_enumerator(nullptr);
    }
    testkit::TempDir dir;
    testkit::ScopedEnv models_env{"MONDREL_MODELS_DIR", dir.path().string()};
};

TEST_F(CardFallbackTest, ABadCardResultIsReportedOnceAndThenTheProcessorAnswers) {
    // Only the card build of whisper-small is installed, with the graphics runtime.
    stdfs::copy(variant("repeat9"), gpu::variant_dir("whisper-small"), stdfs::copy_options::recursive);
    ASSERT_TRUE(write_manifest(gpu::variant_dir("whisper-small"), ModelManifest{true, {}, {}, {}}));
    stdfs::create_directories(support_dir());
    ASSERT_TRUE(write_manifest(support_dir(), ModelManifest{true, {}, {}, {}}));
    stdfs::create_directories(gpu::runtime_dir());
    stdfs::copy_file(kOrtLibrary, gpu::runtime_dir() / "libonnxruntime.so");
    ASSERT_TRUE(write_runtime_manifest(gpu::runtime_dir(), RuntimeManifest{true, "1.28.2"}));

    std::vector<std::pair<std::string, std::string>> events;
    install_report_channels([&](const std::string& e, const std::string& p) { events.emplace_back(e, p); });
    gpu::install_seams();  // what the program installs at start

    auto slot = engine("whisper-small", "en");
    ASSERT_TRUE(slot) << slot.error().message;
    EXPECT_TRUE((*slot)->uses_card());
    const auto one_second = tone(16000);
    auto first = run_engine(**slot, one_second);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, kRepeat9);  // the processor's answer
    const decltype(events) notice = {{"gpu-failed", "\"Graphics card gave a bad result, used the processor\""}};
    EXPECT_EQ(events, notice);
    EXPECT_EQ(gpu::failure(), "bad result: one token repeated 9 times");

    EXPECT_FALSE((*slot)->uses_card());  // straight to the processor from now on
    auto second = run_engine(**slot, one_second);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(*second, kRepeat9);
    EXPECT_EQ(events, notice);
}

}  // namespace
