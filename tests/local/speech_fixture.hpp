#pragma once
// Generated speech models and clips for the local speech tests, and a private models folder
// (MONDREL_MODELS_DIR) to install them in under the catalogue's file names.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testkit/testkit.hpp"

namespace mondrel::speech_test {

namespace stdfs = std::filesystem;

stdfs::path models();        // the generator's output folder
stdfs::path audio();         // the clips' folder
stdfs::path silero_file();   // the fetched Silero weights
// The sentence lengths in samples of speech.wav (1 s silence, a, 1.5 s silence, b, 1 s silence).
std::pair<uint64_t, uint64_t> sentence_samples();

// 16 kHz mono samples of a 16-bit WAV file.
std::vector<float> read_wav(const stdfs::path& path);

class ModelsFolder {
public:
    ModelsFolder();
    const stdfs::path& path() const { return dir_.path(); }
    // Copies a generated model ("transducer", "whisper", "whisper-en") into the folder of a
    // catalogue id, under the catalogue's file names, and marks it verified.
    stdfs::path install(const std::string& generated, const std::string& id);
    // Marks the support folder verified (the Silero file is copied in when asked).
    void support(bool with_silero = false, bool with_speaker = false);

private:
    testkit::TempDir dir_;
    testkit::ScopedEnv env_;
};

}  // namespace mondrel::speech_test
