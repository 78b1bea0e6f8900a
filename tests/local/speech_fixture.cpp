#include "local/speech_fixture.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "audio/dsp.hpp"
#include "local/models.hpp"

namespace mondrel::speech_test {

namespace {
const char* kVerified = "{\n  \"verified\": true,\n  \"speed_ms\": null,\n  \"clip_ms\": null,\n  \"device\": null\n}";
}

stdfs::path models() { return MONDREL_SPEECH_MODELS; }
stdfs::path audio() { return MONDREL_SPEECH_AUDIO; }
stdfs::path silero_file() { return MONDREL_SILERO_FILE; }

std::pair<uint64_t, uint64_t> sentence_samples() {
    std::ifstream in(audio() / "speech.txt");
    uint64_t a = 0, b = 0;
    in >> a >> b;
    return {a, b};
}

std::vector<float> read_wav(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto wav = audio::dsp::parse_wav(bytes);
    if (!wav) throw std::runtime_error("unreadable test clip " + path.string());
    return audio::dsp::resample_16k(wav->samples, wav->rate);
}

ModelsFolder::ModelsFolder() : env_("MONDREL_MODELS_DIR", dir_.path().string()) {}

stdfs::path ModelsFolder::install(const std::string& generated, const std::string& id) {
    const local::ModelInfo* m = local::find_model(id);
    if (!m) throw std::runtime_error("no catalogue entry " + id);
    stdfs::path dir = local::model_dir(id);
    stdfs::create_directories(dir);
    local::ModelFiles f = local::model_files(dir, *m);
    stdfs::path src = models() / generated;
    stdfs::copy_file(src / "encoder.int8.onnx", f.encoder);
    stdfs::copy_file(src / "decoder.int8.onnx", f.decoder);
    if (f.joiner) stdfs::copy_file(src / "joiner.int8.onnx", *f.joiner);
    stdfs::copy_file(src / "tokens.txt", f.tokens);
    testkit::write_text(dir / "qvr.json", kVerified);
    return dir;
}

void ModelsFolder::support(bool with_silero, bool with_speaker) {
    stdfs::path dir = local::support_dir();
    stdfs::create_directories(dir);
    if (with_silero) stdfs::copy_file(silero_file(), dir / "silero_vad_v5.onnx", stdfs::copy_options::overwrite_existing);
    if (with_speaker) {
        stdfs::copy_file(models() / "speaker.onnx", dir / "3dspeaker_speech_campplus_sv_en_voxceleb_16k.onnx",
                         stdfs::copy_options::overwrite_existing);
    }
    testkit::write_text(dir / "qvr.json", kVerified);
}

}  // namespace mondrel::speech_test
