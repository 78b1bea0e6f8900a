// Benchmark of the meeting spool writer (not a test). Usage:
//   build/tests/notes/bench_notes_capture [minutes=60] [folder=a private temporary folder]
// Feeds `minutes` of a 48 kHz microphone and 44.1 kHz computer audio (10 ms chunks, the other
// side echoed on the microphone half of the time) through writer_thread into spool files on
// disk, and prints the writer thread's CPU time as a multiple of real time beside a plain
// reference (whole-buffer resampling of the same audio and one write per buffer). Then times the
// echo check with the tracks and spans of minute 2 and of the last minute. Run it also under
// `taskset -c 0,1` to see it on two cores.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/dsp.hpp"
#include "notes/capture/capture.hpp"
#include "testkit/testkit.hpp"
#include "testkit/cpu_time.hpp"

using namespace mondrel;
using namespace mondrel::notes::capture;

namespace {

using testkit::thread_seconds;

double wall_s(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// 20 s of speech-like noise at `rate`: a loudness that changes every 10 ms, a pause every 3 s.
std::vector<float> voice(uint32_t rate, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> lvl(-50.0f, -20.0f);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> v(static_cast<size_t>(rate) * 20);
    const size_t frame = rate / 100;
    for (size_t f = 0; f * frame < v.size(); ++f) {
        const bool pause = (f / 300) % 3 == 2;
        const float amp = pause ? 0.0f : std::pow(10.0f, lvl(rng) / 20.0f);
        for (size_t i = f * frame; i < std::min(v.size(), (f + 1) * frame); ++i) v[i] = amp * noise(rng);
    }
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    std::optional<testkit::TempDir> tmp;
    std::filesystem::path dir;
    if (argc > 2) {
        dir = argv[2];
    } else {
        tmp.emplace();
        dir = tmp->path();
    }
    const auto them_src = voice(44100, 1);
    // The microphone: the user's own voice half of the time, the loudspeakers' echo (a delayed,
    // resampled copy of the other side's contour) the other half.
    const auto own = voice(48000, 2);
    std::vector<float> mic_src(own.size());
    for (size_t i = 0; i < mic_src.size(); ++i) {
        const size_t t44 = i * 44100 / 48000;
        const bool echo_half = (i / (48000 * 10)) % 2 == 1;
        mic_src[i] = echo_half ? 0.5f * them_src[t44 >= 5292 ? t44 - 5292 : 0] : own[i];  // 120 ms later
    }
    const double seconds = minutes * 60.0;

    // --- The writer -----------------------------------------------------------------------------
    auto mic = open_spool(dir, "mic.pcm");
    auto them = open_spool(dir, "them.pcm");
    if (!mic || !them) {
        std::fprintf(stderr, "can't open the spool files in %s\n", dir.c_str());
        return 1;
    }
    auto ch = make_channel<CaptureChunk>();
    auto status = std::make_shared<CaptureStatus>();
    const Instant start = std::chrono::steady_clock::now();
    std::thread producer([&, tx = Sender<CaptureChunk>(ch)] {
        const size_t chunks = static_cast<size_t>(seconds * 100);
        for (size_t k = 0; k < chunks; ++k) {
            while (ch->size() > 2000) std::this_thread::yield();  // keep the queue (and memory) short
            const auto at = start + std::chrono::milliseconds((k + 1) * 10);
            const size_t m0 = (k * 480) % mic_src.size(), t0 = (k * 441) % them_src.size();
            tx.send(CaptureChunk{{mic_src.begin() + static_cast<long>(m0), mic_src.begin() + static_cast<long>(m0 + 480)},
                                 at, 0, 48000, CaptureSide::Mic});
            tx.send(CaptureChunk{{them_src.begin() + static_cast<long>(t0), them_src.begin() + static_cast<long>(t0 + 441)},
                                 at, 0, 44100, CaptureSide::Them});
        }
    });
    auto [done_tx, done_rx] = oneshot<uint64_t>();
    double writer_cpu = 0;
    const auto w0 = std::chrono::steady_clock::now();
    std::thread writer([&, d = std::move(done_tx)]() mutable {
        const double c0 = thread_seconds();
        writer_thread(ch, std::move(d), std::move(*mic), std::move(*them), start, status);
        writer_cpu = thread_seconds() - c0;
    });
    producer.join();
    const uint64_t total = done_rx.recv().value_or(0);
    writer.join();
    const double writer_wall = wall_s(w0);
    const size_t spans = (**status->echo_spans.lock()).size();
    std::printf("writer: %d min of 48 kHz + 44.1 kHz audio -> 2 x %llu samples; CPU %.2f s (%.0f x real time), "
                "wall %.2f s, %zu echo spans\n",
                minutes, static_cast<unsigned long long>(total), writer_cpu, seconds / writer_cpu, writer_wall, spans);
    std::filesystem::remove(dir / "mic.pcm");
    std::filesystem::remove(dir / "them.pcm");

    // --- A plain reference: resample each 20 s buffer whole and write it in one call -------------
    {
        const int fd = ::open((dir / "ref.pcm").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const double c0 = thread_seconds();
        std::vector<int16_t> out;
        for (double done = 0; done < seconds; done += 20) {
            for (auto [src, rate] : {std::pair<const std::vector<float>*, uint32_t>{&mic_src, 48000u}, std::pair<const std::vector<float>*, uint32_t>{&them_src, 44100u}}) {
                auto r = audio::dsp::resample_16k(*src, rate);
                out.resize(r.size());
                for (size_t i = 0; i < r.size(); ++i) out[i] = static_cast<int16_t>(std::clamp(r[i], -1.0f, 1.0f) * 32767.0f);
                if (::write(fd, out.data(), out.size() * 2) < 0) std::perror("write");
            }
        }
        const double ref_cpu = thread_seconds() - c0;
        ::close(fd);
        std::filesystem::remove(dir / "ref.pcm");
        std::printf("reference (resample_16k per 20 s + write): CPU %.2f s (%.0f x real time)\n", ref_cpu,
                    seconds / ref_cpu);
    }

    // --- The echo check at minute 2 and at the last minute --------------------------------------
    {
        // Level tracks of the whole recording, grown and checked every 2 s as the writer does.
        const size_t frames = static_cast<size_t>(seconds * 100);
        std::vector<float> mic_db, them_db;
        mic_db.reserve(frames);
        them_db.reserve(frames);
        auto db_of = [](const std::vector<float>& src, size_t from, size_t n) {
            double s = 0;
            for (size_t i = 0; i < n; ++i) s += static_cast<double>(src[(from + i) % src.size()]) * src[(from + i) % src.size()];
            return std::max(-75.0f, static_cast<float>(10 * std::log10(s / static_cast<double>(n) + 1e-10)));
        };
        CaptureStatus st;
        EchoTracker tracker;
        double early = 0, late = 0;
        int early_n = 0, late_n = 0;
        for (size_t f = 0; f < frames; ++f) {
            mic_db.push_back(db_of(mic_src, f * 480, 480));
            them_db.push_back(db_of(them_src, f * 441, 441));
            if ((f + 1) % 200 != 0) continue;
            const double c0 = thread_seconds();
            echo_check(tracker, mic_db, them_db, st);
            const double c = thread_seconds() - c0;
            if (f + 1 > 11000 && f + 1 <= 13000) early += c, ++early_n;             // around minute 2
            if (f + 1 > frames - 2000) late += c, ++late_n;                           // the last 20 s
        }
        if (early_n && late_n)
            std::printf("echo check: %.3f ms at minute 2, %.3f ms at minute %d (%.2f x), %zu spans known\n",
                        early / early_n * 1000, late / late_n * 1000, minutes, (late / late_n) / (early / early_n),
                        tracker.known.size());
    }
    return 0;
}
