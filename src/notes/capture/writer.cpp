// The spool writer thread, "notes-writer": each chunk is resampled to 16 kHz and written to its
// side's file at its place on the recording's clock.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <set>

#include "audio/dsp.hpp"
#include "audio/echo.hpp"
#include "core/log.hpp"
#include "notes/capture/capture.hpp"

namespace mondrel::notes::capture {

namespace {

using namespace std::chrono_literals;

constexpr float kLoud = 0.003f;               // rms above which an output carries sound
constexpr uint64_t kSwitchQuietMs = 1500;     // the followed output must be this quiet before another takes over
constexpr float kVoice = 0.01f;               // rms above which a chunk counts as voice
constexpr auto kDictationTail = 400ms;        // microphone audio kept out after a dictation ends
constexpr uint64_t kGapSamples = 4000;        // a chunk further than this past the file's end is placed by zeros
constexpr uint64_t kEchoEvery = 200;          // level frames between echo checks (2 s)
constexpr uint64_t kEchoWindow = 6000;        // level frames an echo check looks at (60 s)
constexpr uint64_t kFlushSamples = kSpoolRate;  // unflushed audio kept at most (1 s)
constexpr uint64_t kFlushAgeMs = 1000;
constexpr auto kIdleFlush = 1000ms;           // no chunk for this long: what is buffered goes out

uint64_t ms_since(Instant start, Instant at) {
    if (at <= start) return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(at - start).count());
}

// 16 kHz samples from the start to `at`, saturating.
uint64_t samples_at(Instant start, Instant at) {
    if (at <= start) return 0;
    double secs = std::chrono::duration<double>(at - start).count();
    double v = secs * kSpoolRate;
    if (!(v < 1.8e19)) return UINT64_MAX;
    return static_cast<uint64_t>(v);
}

int16_t to_i16(float x) { return static_cast<int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f); }

void store_f32(std::atomic<float>& a, float v) { a.store(v, std::memory_order_relaxed); }

// Resamples `in` into `out` (emptied first), carrying the filter's look-ahead to the next chunk.
void resample(std::optional<StreamResampler>& rs, uint32_t rate, std::vector<float>& in, std::vector<float>& out) {
    out.clear();
    if (!rs || rs->rate != rate) {
        StreamResampler r;
        r.rate = rate;
        r.taps = audio::dsp::design_lowpass(rate);
        r.half = r.taps.size() / 2;
        r.history.assign(r.half, 0.0f);
        r.pos = static_cast<double>(r.half);
        r.step = static_cast<double>(rate) / kSpoolRate;
        rs = std::move(r);
    }
    StreamResampler& r = *rs;
    if (std::abs(r.step - 1.0) < 1e-9) {
        out.assign(in.begin(), in.end());
        return;
    }
    r.history.insert(r.history.end(), in.begin(), in.end());
    const size_t half = r.half;
    const size_t taps = r.taps.size();
    const float* h = r.history.data();
    const float* k = r.taps.data();
    const size_t len = r.history.size();
    // Every index below stays inside the history: pos never drops under `half`, and the loop
    // stops while the filter around the next sample would need what hasn't arrived.
    auto fir = [&](size_t j) {
        const float* x = h + (j - half);
        float acc = 0.0f;
        for (size_t t = 0; t < taps; ++t) acc += k[t] * x[t];
        return acc;
    };
    while (half + static_cast<size_t>(r.pos) + 1 < len) {
        auto i = static_cast<size_t>(r.pos);
        assert(i >= half);
        double f = r.pos - static_cast<double>(i);
        float y0 = fir(i);
        float y1 = f > 0.0 ? fir(i + 1) : y0;
        out.push_back(y0 + (y1 - y0) * static_cast<float>(f));
        r.pos += r.step;
    }
    auto fl = static_cast<size_t>(r.pos);
    if (fl > half) {
        size_t d = fl - half;
        r.history.erase(r.history.begin(), r.history.begin() + static_cast<std::ptrdiff_t>(d));
        r.pos -= static_cast<double>(d);
    }
}

class Writer {
public:
    Writer(SpoolSide mic, SpoolSide them, Instant start, std::shared_ptr<CaptureStatus> status)
        : sides_{{std::move(mic), std::move(them)}}, start_(start), status_(std::move(status)) {}

    void run(Channel<CaptureChunk>& chunks) {
        for (;;) {
            CaptureChunk c;
            auto st = chunks.recv_for(kIdleFlush, c);
            if (st == RecvStatus::Closed) return;
            if (st == RecvStatus::Timeout) {
                for (auto& s : sides_) flush(s);
                continue;
            }
            handle(c);
        }
    }

    // Pads both files to one length and flushes them; the longer file's samples on disk.
    uint64_t finish() {
        const uint64_t total = std::max(sides_[0].written, sides_[1].written);
        for (auto& s : sides_) {
            if (auto st = s.file.put_zeros(total - s.written); st) {
                level_meter::add_silence(s, total - s.written);
                s.written = total;
            } else {
                log::error(kLogTarget, "notes spool write failed: " + st.error().message);
            }
            if (auto st = s.file.flush(); !st) log::error(kLogTarget, "notes spool write failed: " + st.error().message);
        }
        uint64_t on_disk = 0;
        for (auto& s : sides_) {
            on_disk = std::max(on_disk, s.file.on_disk_bytes() / 2);
            s.live->finish();
        }
        return on_disk;
    }

private:
    void handle(CaptureChunk& c) {
        const int si = c.side == CaptureSide::Mic ? 0 : 1;
        SpoolSide& side = sides_[si];
        if (c.rate < kLowestRate) {
            if (slow_warned_.insert({si, c.key}).second)
                log::warn(kLogTarget, fmt::format("notes {} stream {} delivers {} Hz; its audio is dropped",
                                                  side_name(c.side), c.key, c.rate));
            return;
        }
        // 1. Loudness (a sample that is not a number counts as silence, an infinite one as full scale).
        double sum = 0.0;
        for (float& x : c.samples) {
            if (std::isnan(x)) x = 0.0f;
            else if (std::isinf(x)) x = x > 0 ? 1.0f : -1.0f;
            sum += static_cast<double>(x) * x;
        }
        const float rms = c.samples.empty() ? 0.0f : static_cast<float>(std::sqrt(sum / static_cast<double>(c.samples.size())));
        const uint64_t t = ms_since(start_, c.at);

        // 2. Dictation keep-out (microphone only).
        bool muted_by_dictation = false;
        if (c.side == CaptureSide::Mic && keep_dictation_out.load(std::memory_order_relaxed)) {
            const DictationMarks& marks = dictation_marks();
            if (marks.dictating && marks.dictating()) {
                muted_by_dictation = true;
            } else if (marks.last_end) {
                if (auto end = marks.last_end(); end && (c.at < *end || c.at - *end < kDictationTail))
                    muted_by_dictation = true;
            }
        }

        // 3. Of several outputs, the one that carries the sound.
        if (c.key != 0 && !follow(c.key, rms, t)) return;

        // 4. Meters.
        store_f32(si == 0 ? status_->mic_level : status_->them_level,
                  std::min(1.0f, std::sqrt(6.0f * rms)));
        (si == 0 ? status_->mic_last_ms : status_->them_last_ms).store(t, std::memory_order_relaxed);

        // 5. Voice and pause.
        const bool paused = status_->paused.load(std::memory_order_relaxed);
        if (rms >= kVoice && !paused) status_->last_voice_ms.store(t, std::memory_order_relaxed);
        const bool muted = paused || muted_by_dictation;

        // 6. To 16 kHz.
        resample(side.resampler, c.rate, c.samples, side.scratch);
        const uint64_t n = side.scratch.size();

        write(side, c.side, c.at, t, n, muted);
        flush_old(t);
        echo_check();
    }

    // Step 3 of the chunk: false when the chunk is dropped.
    bool follow(uint32_t key, float rms, uint64_t t) {
        const bool loud = rms >= kLoud;
        if (loud) {
            last_loud_[key] = t;
            if (!current_) current_ = key;
        } else if (!current_) {
            return false;
        }
        if (key == *current_) return true;
        auto it = last_loud_.find(*current_);
        const uint64_t quiet_for = it == last_loud_.end() ? t : (t > it->second ? t - it->second : 0);
        if (!(loud && quiet_for > kSwitchQuietMs)) return false;
        current_ = key;
        log::info(kLogTarget, "notes Them: the sound moved to another output; following it");
        return true;
    }

    void write_failed(SpoolSide& side, const Error& e) {
        log::error(kLogTarget, "notes spool write failed: " + e.message);
        // What the buffer held is lost: count only what the file took. The next chunk's gap
        // filling puts the timeline right again when the loss passes 250 ms.
        side.written = (side.file.on_disk_bytes() + 1) / 2;
        side.scratch.clear();
        side.scratch.shrink_to_fit();
        side.scratch.reserve(4096);
    }

    void write(SpoolSide& side, CaptureSide which, Instant at, uint64_t t, uint64_t n, bool muted) {
        if (side.file.buffered_bytes() == 0) side_since_[which == CaptureSide::Mic ? 0 : 1] = t;
        // 7. Gap filling.
        const uint64_t arrival = samples_at(start_, at);
        const uint64_t expected = arrival > n ? arrival - n : 0;
        if (side.written + kGapSamples < expected) {
            const uint64_t gap = expected - side.written;
            if (auto st = side.file.put_zeros(gap); !st) return write_failed(side, st.error());
            level_meter::add_silence(side, gap);
            side.written = expected;
        }
        // 8. The samples, or silence for them.
        if (muted) {
            if (auto st = side.file.put_zeros(n); !st) return write_failed(side, st.error());
            level_meter::add_silence(side, n);
            side.written += n;
            return;
        }
        if (side.live->has_consumer()) {
            if (side.live_block.empty()) side.live_block_start_ms = std::max(expected, side.written) * 1000 / kSpoolRate;
            for (float x : side.scratch) side.live_block.push_back(to_i16(x));
            if (side.live_block.size() >= kLiveBlock) {
                std::vector<int16_t> block;
                block.reserve(2 * kLiveBlock);
                std::swap(block, side.live_block);
                side.live->offer(LiveChunk{side.live_block_start_ms, std::move(block)});
            }
        } else {
            side.live_block.clear();
        }
        for (float x : side.scratch) {
            level_meter::add(side, x);
            if (auto st = side.file.put(to_i16(x)); !st) return write_failed(side, st.error());
        }
        // 9.
        side.written += n;
    }

    void flush(SpoolSide& side) {
        if (side.file.buffered_bytes() == 0) return;
        if (auto st = side.file.flush(); !st) write_failed(side, st.error());
    }

    // A killed program loses at most about a second of what arrived: a side's buffer goes out
    // once it holds a second of audio or its oldest part is a second old.
    void flush_old(uint64_t t) {
        for (int i = 0; i < 2; ++i) {
            SpoolSide& s = sides_[i];
            const uint64_t held = s.file.buffered_bytes() / 2;
            if (held == 0) continue;
            if (held >= kFlushSamples || t >= side_since_[i] + kFlushAgeMs) flush(s);
        }
    }

    // 10. Every 2 s of audio on both sides: the echo spans of the last minute.
    void echo_check() {
        const uint64_t m = std::min(sides_[0].levels.size(), sides_[1].levels.size());
        if (m < last_echo_check_ + kEchoEvery) return;
        const uint64_t w0 = m >= kEchoWindow ? m - kEchoWindow : 0;
        const std::span<const float> mic(sides_[0].levels.data() + w0, m - w0);
        const std::span<const float> them(sides_[1].levels.data() + w0, m - w0);
        bool added = false;
        for (const auto& sp : audio::echo::find_echo(mic, them)) {
            EchoSpan s{w0 * 10 + sp.start_ms, w0 * 10 + sp.end_ms};
            if (s.end_ms <= s.start_ms) continue;
            uint64_t covered = 0;
            for (const auto& k : known_) {
                const uint64_t a = std::max(k.start_ms, s.start_ms), b = std::min(k.end_ms, s.end_ms);
                if (b > a) covered += b - a;
            }
            if (covered >= s.end_ms - s.start_ms) continue;
            known_.push_back(s);
            added = true;
        }
        if (added) {
            std::sort(known_.begin(), known_.end(), [](const EchoSpan& a, const EchoSpan& b) {
                return a.start_ms != b.start_ms ? a.start_ms < b.start_ms : a.end_ms < b.end_ms;
            });
            std::vector<EchoSpan> merged;
            for (const auto& s : known_) {
                if (!merged.empty() && s.start_ms <= merged.back().end_ms)
                    merged.back().end_ms = std::max(merged.back().end_ms, s.end_ms);
                else
                    merged.push_back(s);
            }
            known_ = merged;
            if (auto g = status_->echo_spans.lock()) **g = std::move(merged);
        }
        last_echo_check_ = m;
    }

    std::array<SpoolSide, 2> sides_;
    uint64_t side_since_[2] = {0, 0};  // recording time at which each buffer last became non-empty
    Instant start_;
    std::shared_ptr<CaptureStatus> status_;
    std::optional<uint32_t> current_;
    std::map<uint32_t, uint64_t> last_loud_;
    std::vector<EchoSpan> known_;
    uint64_t last_echo_check_ = 0;
    std::set<std::pair<int, uint32_t>> slow_warned_;
};

}  // namespace

void writer_thread(ChannelPtr<CaptureChunk> chunks, OneshotSender<uint64_t> done, SpoolSide mic, SpoolSide them,
                   Instant start, std::shared_ptr<CaptureStatus> status) {
    Writer w(std::move(mic), std::move(them), start, std::move(status));
    w.run(*chunks);
    done.send(w.finish());
}

}  // namespace mondrel::notes::capture
