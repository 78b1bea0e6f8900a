// Benchmark of the Ogg Opus and export routines (not a test). Usage:
//   bench_audio_opus <folder> <write|decode|split|export-m4a|export-mp3|upsample> <seconds> <channels>
// "write" makes speech-like spool files of that length in the folder and encodes them; the other
// modes read the file "write" left there. Prints the CPU time, the speed against real time and
// the peak resident memory of the process.
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "audio/mf.hpp"
#include "audio/opus.hpp"

namespace {

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long peak_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void make_spool(const std::filesystem::path& p, long seconds, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 400.0f);
    std::ofstream f(p, std::ios::binary);
    std::vector<std::int16_t> chunk(16000);
    for (long s = 0; s < seconds; ++s) {
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            const double t = static_cast<double>(s) + static_cast<double>(i) / 16000.0;
            const double pitch = 120 + 40 * std::sin(2 * std::numbers::pi * 0.3 * t + seed);
            const double env = std::max(0.0, std::sin(2 * std::numbers::pi * 3.5 * t));
            double x = 0;
            for (int h = 1; h <= 6; ++h) x += std::sin(2 * std::numbers::pi * pitch * h * t) / h;
            chunk[i] = static_cast<std::int16_t>(std::clamp(5000.0 * env * x + noise(rng), -32768.0, 32767.0));
        }
        f.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 2));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <folder> <mode> <seconds> <channels>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const std::string mode = argv[2];
    const long seconds = std::stol(argv[3]);
    const int channels = std::stoi(argv[4]);
    const auto note = dir / ("note-" + std::to_string(seconds) + "-" + std::to_string(channels) + ".ogg");
    namespace opus = mondrel::audio::opus;
    namespace mf = mondrel::audio::mf;

    std::vector<std::filesystem::path> spools;
    for (int c = 0; c < channels; ++c)
        spools.push_back(dir / ("spool-" + std::to_string(seconds) + "-" + std::to_string(c) + ".pcm"));
    if (mode == "write")
        for (int c = 0; c < channels; ++c)
            if (!std::filesystem::exists(spools[static_cast<std::size_t>(c)]))
                make_spool(spools[static_cast<std::size_t>(c)], seconds, static_cast<unsigned>(c + 1));

    const double t0 = cpu_seconds();
    std::string failure;
    if (mode == "write") {
        auto r = opus::write_spools(spools, note);
        if (!r) failure = r.error().message;
    } else if (mode == "decode") {
        auto r = opus::decode_mono(note);
        if (!r) failure = r.error().message;
    } else if (mode == "split") {
        auto r = opus::split_channels(note, {dir / "split0.pcm", dir / "split1.pcm"});
        if (!r) failure = r.error().message;
    } else if (mode == "export-m4a" || mode == "export-mp3") {
        mondrel::platform::FfmpegAudioWriters writers;
        const bool m4a = mode == "export-m4a";
        auto r = mf::export_file(note, dir / (m4a ? "export.m4a" : "export.mp3"),
                                 m4a ? mf::AudioContainer::M4a : mf::AudioContainer::Mp3, writers);
        if (!r) failure = r.error().message;
    } else if (mode == "upsample") {
        // Decoding, the x3 upsampling and the writer's sample conversion, without an encoder:
        // a writer that only converts to float planes the way the encoders take them.
        struct Convert final : mondrel::platform::AudioWriter {
            std::vector<float> planes;
            mondrel::Result<void, mondrel::platform::MediaFailure> write(std::span<const std::int16_t> s, std::int64_t,
                                                               std::int64_t) override {
                planes.resize(s.size());
                for (std::size_t i = 0; i < s.size(); ++i) planes[i] = static_cast<float>(s[i]) / 32768.0f;
                return {};
            }
            mondrel::Result<void, mondrel::platform::MediaFailure> finish() override { return {}; }
        };
        struct Writers final : mondrel::platform::AudioWriters {
            mondrel::Result<std::unique_ptr<mondrel::platform::AudioWriter>, mondrel::platform::StepFailure> create(
                const std::filesystem::path&, mf::AudioContainer, int) override {
                return std::unique_ptr<mondrel::platform::AudioWriter>(std::make_unique<Convert>());
            }
        } writers;
        auto r = mf::export_file(note, dir / "none", mf::AudioContainer::M4a, writers);
        if (!r) failure = r.error().message;
    } else {
        failure = "unknown mode";
    }
    const double cpu = cpu_seconds() - t0;
    if (!failure.empty()) {
        std::fprintf(stderr, "%s: %s\n", mode.c_str(), failure.c_str());
        return 1;
    }
    std::printf("%s, %ld s x %d channel(s): %.2f s CPU, %.0f x real time, peak RSS %ld KiB\n", mode.c_str(), seconds,
                channels, cpu, static_cast<double>(seconds) / cpu, peak_rss_kib());
    return 0;
}
