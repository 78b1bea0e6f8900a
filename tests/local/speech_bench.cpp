// Real-time factor of the local recognisers on the generated models: the median wall time of
// run_engine on a 10 s clip (after one warm run) divided by 10 s, with 2 threads; the load time
// is shown apart. Not a test: run it by hand (build/tests/local/local_speech_bench).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "local/engine.hpp"
#include "local_provider/provider.hpp"
#include "net/runtime.hpp"
#include <fstream>
#include <iterator>
#include "local/speech_fixture.hpp"

using namespace mondrel;
using namespace std::chrono;

namespace {

void bench(const char* generated, const char* id) {
    speech_test::ModelsFolder mf;
    mf.install(generated, id);
    mf.support();
    local::EngineSeams s;
    s.processors = [] { return 4u; };  // 2 threads
    local::set_seams(s);
    auto clip = speech_test::read_wav(speech_test::audio() / "clip10.wav");
    auto t0 = steady_clock::now();
    auto slot = local::engine(id, std::nullopt);
    double load_ms = duration<double, std::milli>(steady_clock::now() - t0).count();
    if (!slot) {
        std::printf("%s: %s\n", id, slot.error().message.c_str());
        return;
    }
    (void)local::run_engine(**slot, clip);
    std::vector<double> runs;
    for (int i = 0; i < 9; ++i) {
        auto a = steady_clock::now();
        (void)local::run_engine(**slot, clip);
        runs.push_back(duration<double>(steady_clock::now() - a).count());
    }
    std::nth_element(runs.begin(), runs.begin() + 4, runs.end());
    double secs = clip.size() / 16000.0;
    std::printf("%-16s load %7.1f ms   median %7.2f ms   RTF %.4f\n", id, load_ms, runs[4] * 1000, runs[4] / secs);

    // The whole provider path: WAV parsing, resampling and the job, on the same clip.
    std::ifstream in(speech_test::audio() / "clip10.wav", std::ios::binary);
    std::string wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    local::LocalProvider provider(std::string("local:") + id, *local::find_model(id));
    net::Client client;
    std::vector<double> whole;
    for (int i = 0; i < 9; ++i) {
        auto a = steady_clock::now();
        (void)net::shared_runtime().block_on(provider.transcribe(client, "", {wav, "audio/wav", "audio.wav"}, {}));
        whole.push_back(duration<double>(steady_clock::now() - a).count());
    }
    std::nth_element(whole.begin(), whole.begin() + 4, whole.end());
    std::printf("%-16s provider median %7.2f ms   RTF %.4f\n", id, whole[4] * 1000, whole[4] / secs);
}

}  // namespace

int main() {
    bench("transducer", "parakeet-v2");
    bench("whisper", "whisper-small");
    local::set_seams({});
    return 0;
}
