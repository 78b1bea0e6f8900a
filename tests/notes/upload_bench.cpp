// One large meeting track through each upload protocol to a loopback server that reads and drops
// the body (so its memory stays out of the figures). Prints MB/s of each send beside one plain
// copy of the same bytes, and the peak resident-memory growth over the track itself: the track
// moves into the request, so a send should add about nothing. First, the upload copy of one
// channel of a meeting (a spool file of `minutes`, silent or voiced): its time and peak memory
// growth. Not a test: run it by hand,
//     build/tests/notes/bench_notes_upload [MiB] [minutes]      (default 256 and 60)
#include <httplib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "net/runtime.hpp"
#include "notes/tracks/cloud.hpp"
#include "notes/tracks/sources.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace std::chrono;

namespace {

// kB from /proc/self/status ("VmRSS", "VmHWM").
long status_kb(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key) + 1);
    }
    return -1;
}

std::string track(size_t size) {
    std::string out(size, '\0');
    uint64_t x = 0x9e3779b97f4a7c15ull;
    for (size_t i = 0; i + 8 <= out.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&out[i], &x, 8);
    }
    return out;
}

}  // namespace

// A spool file of `minutes`: silence, or a 440 Hz tone in every other 20 ms frame.
void write_spool(const std::filesystem::path& p, uint64_t minutes, bool voiced) {
    std::ofstream f(p, std::ios::binary);
    std::vector<int16_t> second(16000, 0);
    if (voiced) {
        for (size_t i = 0; i < second.size(); ++i)
            if ((i / 320) % 2 == 0) second[i] = static_cast<int16_t>(3000 * std::sin(2 * M_PI * 440 * double(i) / 16000));
    }
    for (uint64_t s = 0; s < minutes * 60; ++s)
        f.write(reinterpret_cast<const char*>(second.data()), std::streamsize(second.size() * 2));
}

void bench_copies(uint64_t minutes) {
    testkit::TempDir dir;
    for (bool voiced : {false, true}) {
        const auto spool = dir / "them.pcm";
        write_spool(spool, minutes, voiced);
        const long rss_before = status_kb("VmRSS:");
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        auto t0 = steady_clock::now();
        auto copy = notes::encode_spool(dir.path(), spool, "them-up.ogg");
        const double s = duration<double>(steady_clock::now() - t0).count();
        const long peak = status_kb("VmHWM:");
        std::printf("upload copy of %llu min %s: %.2f s, %s, peak memory growth %.1f MiB\n",
                    (unsigned long long)minutes, voiced ? "voiced" : "silent", s,
                    !copy ? copy.error().message.c_str()
                          : (*copy && !(*copy)->empty() ? (std::to_string((*copy)->size() / 1024) + " KiB").c_str()
                                                       : "none (too little voice)"),
                    double(peak - rss_before) / 1024.0);
    }
}

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    const uint64_t minutes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 60;
    const size_t size = static_cast<size_t>(mib) << 20;
    bench_copies(minutes);

    httplib::Server server;
    const auto drop = [](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        size_t got = 0;
        if (req.is_multipart_form_data()) {
            reader([](const httplib::MultipartFormData&) { return true; },
                   [&](const char*, size_t n) {
                       got += n;
                       return true;
                   });
        } else {
            reader([&](const char*, size_t n) {
                got += n;
                return true;
            });
        }
        res.set_content(R"({"text":"ok","duration":1,"words":[{"text":"ok"}],"results":{"utterances":[{"transcript":"ok"}]}})",
                        "application/json");
    };
    server.Post("/v1/listen", drop);
    server.Post("/v1/audio/transcriptions", drop);
    server.Post("/v1/speech-to-text", drop);
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);

    stt::Endpoints e;
    e.openai = e.deepgram = e.elevenlabs = "http://127.0.0.1:" + std::to_string(port);
    stt::set_endpoints(e);
    net::Runtime rt{"mondrel-net", 2};
    net::Client client;
    const double mb = double(size) / 1e6;

    // The plain reference: one copy of the same bytes, what each avoided copy would cost.
    {
        std::string a = track(size);
        auto t0 = steady_clock::now();
        std::string b = a;
        const double s = duration<double>(steady_clock::now() - t0).count();
        std::printf("track: %llu MiB; one plain copy of it: %.1f MB/s (%.3f s)\n", (unsigned long long)mib,
                    mb / s, s);
    }
    int failed = 0;
    for (const char* provider : {"deepgram", "elevenlabs", "openai"}) {
        notes::TrackOptions o;
        o.provider = provider;
        o.model = "m";
        o.key = "k";
        std::string audio = track(size);
        const long rss_before = status_kb("VmRSS:");
        { std::ofstream("/proc/self/clear_refs") << "5"; }  // resets the peak to the current size
        auto t0 = steady_clock::now();
        auto r = rt.block_on(notes::transcribe::cloud_track(std::move(audio), "audio/ogg", "audio.ogg", client, o, false));
        const double s = duration<double>(steady_clock::now() - t0).count();
        const long peak = status_kb("VmHWM:");
        const bool ok = r.ok() && r->ok() && r->value().size() == 1;
        if (!ok) ++failed;
        std::printf("%-10s send: %.1f MB/s (%.3f s), peak memory growth over the track: %.1f MiB%s\n", provider,
                    mb / s, s, double(peak - rss_before) / 1024.0, ok ? "" : " (FAILED)");
    }
    server.stop();
    serving.join();
    return failed == 0 ? 0 : 1;
}
