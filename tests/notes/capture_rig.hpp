#pragma once
// A spool writer over a temporary folder, fed with made-up chunks on the recording's clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "notes/capture/capture.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::testcapture {

using namespace notes::capture;
using namespace std::chrono_literals;

// The recording's start instant.
inline const Instant kStart = Instant{} + std::chrono::hours(10);

inline Instant at_s(double s) {
    return kStart + std::chrono::round<Instant::duration>(std::chrono::duration<double>(s));
}

inline std::vector<float> sine(uint32_t rate, double hz, size_t n, size_t from = 0, float amp = 0.5f) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = amp * static_cast<float>(std::sin(2.0 * M_PI * hz * static_cast<double>(from + i) / rate));
    return v;
}

inline std::vector<int16_t> pcm16(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> out(b.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(static_cast<uint8_t>(b[2 * i]) | (static_cast<uint8_t>(b[2 * i + 1]) << 8));
    return out;
}

inline int16_t as_i16(float x) { return static_cast<int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f); }

class WriterRig {
public:
    WriterRig() {
        auto m = open_spool(dir.path(), "mic.pcm");
        auto t = open_spool(dir.path(), "them.pcm");
        EXPECT_TRUE(m && t);
        mic.emplace(std::move(*m));
        them.emplace(std::move(*t));
        live[0] = mic->live;
        live[1] = them->live;
    }
    ~WriterRig() {
        tx.reset();
        if (thread.joinable()) thread.join();
    }

    void send(CaptureSide side, uint32_t rate, std::vector<float> s, Instant at, uint32_t key = 0) {
        tx.send(CaptureChunk{std::move(s), at, key, rate, side});
    }
    // Sends `seconds` of `signal(i)` at `rate` from `from_s` on, in chunks whose sizes go round
    // `sizes`; each chunk arrives when its last sample was captured.
    void stream(CaptureSide side, uint32_t rate, double from_s, double seconds, const std::function<float(size_t)>& signal,
                const std::vector<size_t>& sizes = {4800}) {
        const auto total = static_cast<size_t>(seconds * rate);
        size_t i = 0, k = 0;
        while (i < total) {
            size_t n = std::min(sizes[k++ % sizes.size()], total - i);
            std::vector<float> c(n);
            for (size_t j = 0; j < n; ++j) c[j] = signal(i + j);
            i += n;
            send(side, rate, std::move(c), at_s(from_s + static_cast<double>(i) / rate));
        }
    }

    // Runs the writer here over what was sent, to its end; the reported length.
    uint64_t run() {
        tx.reset();
        auto [d, r] = oneshot<uint64_t>();
        writer_thread(ch, std::move(d), std::move(*mic), std::move(*them), kStart, status);
        auto v = r.recv();
        return v ? *v : UINT64_MAX;
    }
    // Starts the writer on a thread of its own; finish() ends it.
    void start() {
        auto [d, r] = oneshot<uint64_t>();
        done.emplace(std::move(r));
        thread = std::thread([this, d = std::move(d)]() mutable {
            writer_thread(ch, std::move(d), std::move(*mic), std::move(*them), kStart, status);
        });
    }
    uint64_t finish() {
        tx.reset();
        auto v = done->recv();
        thread.join();
        return v ? *v : UINT64_MAX;
    }
    // Waits until the writer has taken the chunk of `side` that arrived at recording time t_ms.
    bool taken(CaptureSide side, uint64_t t_ms) {
        auto& last = side == CaptureSide::Mic ? status->mic_last_ms : status->them_last_ms;
        return testkit::wait_for([&] { return last.load() == t_ms; }, 5000ms);
    }

    std::vector<int16_t> mic_pcm() const { return pcm16(dir / "mic.pcm"); }
    std::vector<int16_t> them_pcm() const { return pcm16(dir / "them.pcm"); }

    testkit::TempDir dir;
    ChannelPtr<CaptureChunk> ch = make_channel<CaptureChunk>();
    Sender<CaptureChunk> tx{ch};
    std::shared_ptr<CaptureStatus> status = std::make_shared<CaptureStatus>();
    std::optional<SpoolSide> mic, them;
    std::shared_ptr<LiveSlot> live[2];
    std::optional<OneshotReceiver<uint64_t>> done;
    std::thread thread;
};

}  // namespace mondrel::testcapture
