// The model check guards sherpa-onnx, which ends the process on some malformed models: every
// case here must come back with a sentence while the test process lives on.
#include "local/model_check.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "local/engine.hpp"
#include "local/speech_fixture.hpp"

using namespace mondrel;
using namespace mondrel::local;
using mondrel::speech_test::ModelsFolder;
namespace stdfs = std::filesystem;

namespace {

stdfs::path broken(const std::string& name) { return speech_test::models() / "broken" / name; }

void replace(const stdfs::path& target, const stdfs::path& with) {
    stdfs::remove(target);
    stdfs::copy_file(with, target);
}

struct Case {
    const char* name;
    const char* generated;  // "transducer", "whisper", "whisper-en"
    const char* id;
    std::function<void(const ModelFiles&)> damage;
    const char* expected;  // nullptr: loads
};

}  // namespace

TEST(ModelCheck, EveryDamagedModelIsRefusedWithASentence) {
    const std::vector<Case> cases = {
        {"intact transducer", "transducer", "parakeet-v2", [](const ModelFiles&) {}, nullptr},
        {"intact Whisper", "whisper", "whisper-small", [](const ModelFiles&) {}, nullptr},
        {"no vocab_size", "transducer", "parakeet-v2",
         [](const ModelFiles& f) { replace(f.encoder, broken("encoder-no-vocab.onnx")); }, check::kLoadFailed},
        {"vocab_size -1", "transducer", "parakeet-v2",
         [](const ModelFiles& f) { replace(f.encoder, broken("encoder-vocab-negative.onnx")); }, check::kLoadFailed},
        {"vocab_size abc", "transducer", "parakeet-v2",
         [](const ModelFiles& f) { replace(f.encoder, broken("encoder-vocab-letters.onnx")); }, check::kLoadFailed},
        {"<blk> not last", "transducer", "parakeet-v2",
         [](const ModelFiles& f) { replace(f.tokens, broken("tokens-blk-first.txt")); }, check::kLoadFailed},
        {"empty tokens.txt", "transducer", "parakeet-v2",
         [](const ModelFiles& f) { replace(f.tokens, broken("tokens-empty.txt")); }, check::kLoadFailed},
        {"random bytes encoder", "transducer", "parakeet-v2",
         [](const ModelFiles& f) { replace(f.encoder, broken("random.onnx")); }, check::kLoadFailed},
        {"random bytes joiner", "transducer", "parakeet-v2",
         [](const ModelFiles& f) { replace(*f.joiner, broken("random.onnx")); }, check::kLoadFailed},
        {"Whisper encoder under the transducer's name", "transducer", "parakeet-v2",
         [](const ModelFiles& f) { replace(f.encoder, speech_test::models() / "whisper" / "encoder.int8.onnx"); },
         check::kLoadFailed},
        {"transducer encoder under Whisper's name", "whisper", "whisper-small",
         [](const ModelFiles& f) { replace(f.encoder, speech_test::models() / "transducer" / "encoder.int8.onnx"); },
         check::kLoadFailed},
        {"Whisper decoder of random bytes", "whisper", "whisper-small",
         [](const ModelFiles& f) { replace(f.decoder, broken("random.onnx")); }, check::kLoadFailed},
        {"missing tokens.txt", "transducer", "parakeet-v2", [](const ModelFiles& f) { stdfs::remove(f.tokens); },
         check::kFilesMissing},
        {"encoder is a folder", "transducer", "parakeet-v2",
         [](const ModelFiles& f) {
             stdfs::remove(f.encoder);
             stdfs::create_directory(f.encoder);
         },
         check::kFilesMissing},
        {"symlinked encoder", "transducer", "parakeet-v2",
         [](const ModelFiles& f) {
             stdfs::path real = f.encoder.parent_path().parent_path() / "elsewhere.onnx";
             stdfs::rename(f.encoder, real);
             stdfs::create_symlink(real, f.encoder);
         },
         check::kFilesMissing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelsFolder mf;
        mf.install(c.generated, c.id);
        ModelFiles files = model_files(model_dir(c.id), *find_model(c.id));
        c.damage(files);
        auto e = load_cpu_engine(files, 1, std::nullopt);
        if (c.expected) {
            ASSERT_FALSE(e.ok());
            EXPECT_EQ(e.error().message, c.expected);
        } else {
            EXPECT_TRUE(e.ok()) << e.error().message;
        }
    }
}

TEST(ModelCheck, HeaderReadingSkipsWeightsAndSeesInputsOutputsAndMetadata) {
    auto h = check::read_header(speech_test::models() / "whisper" / "decoder.int8.onnx");
    ASSERT_TRUE(h.ok()) << h.error().message;
    EXPECT_EQ(h->inputs.size(), 6u);  // the next-token table is an initializer, not an input
    EXPECT_EQ(h->outputs.size(), 3u);
    auto enc = check::read_header(speech_test::models() / "whisper" / "encoder.int8.onnx");
    ASSERT_TRUE(enc.ok());
    EXPECT_EQ(enc->metadata.at("all_language_codes"), "en,de,fr");
    EXPECT_FALSE(check::read_header(broken("random.onnx")).ok());
    EXPECT_FALSE(check::read_header(broken("tokens-empty.txt")).ok());
}

TEST(ModelCheck, CountsAreDecimalAndNonNegative) {
    for (const char* good : {"0", "1", "1024", "123456789"}) EXPECT_TRUE(check::is_count(good)) << good;
    for (const char* bad : {"", "-1", "abc", "1.5", " 1", "1e3", "9999999999"}) EXPECT_FALSE(check::is_count(bad)) << bad;
}
