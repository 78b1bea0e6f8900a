// The spool writer: what lands in mic.pcm and them.pcm for what the capture delivers.
#include <gtest/gtest.h>

#include <random>

#include "audio/dsp.hpp"
#include "core/installed.hpp"
#include "core/log.hpp"
#include "notes/capture/capture.hpp"
#include "notes/capture_rig.hpp"

namespace mondrel::testcapture {
namespace {

constexpr CaptureSide kMic = CaptureSide::Mic;
constexpr CaptureSide kThem = CaptureSide::Them;

// Sets the keep-out switch for one test.
struct KeepOut {
    explicit KeepOut(bool on) : was(keep_dictation_out.exchange(on)) {}
    ~KeepOut() { keep_dictation_out.store(was); }
    bool was;
};

// Index of the first sample that is not 0 at or after `from` (size when none).
size_t first_nonzero(const std::vector<int16_t>& v, size_t from = 0) {
    for (size_t i = from; i < v.size(); ++i)
        if (v[i] != 0) return i;
    return v.size();
}

int lines_with(const log::Capture& logs, const std::string& text) {
    int n = 0;
    for (auto& l : logs.lines())
        if (l.message == text) ++n;
    return n;
}

// --- Resampling and length ---------------------------------------------------------------------

struct RateCase {
    uint32_t mic_rate;
    uint32_t them_rate;
    std::vector<size_t> sizes;  // chunk sizes, in turn
};

class EveryInputSecond : public ::testing::TestWithParam<RateCase> {};

TEST_P(EveryInputSecond, BecomesSixteenThousandSamplesInBothFiles) {
    const RateCase& c = GetParam();
    WriterRig rig;
    const double secs = 2.5;
    auto mic_sig = [&](size_t i) { return 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / c.mic_rate)); };
    auto them_sig = [&](size_t i) { return 0.4f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * i / c.them_rate)); };
    rig.stream(kMic, c.mic_rate, 0, secs, mic_sig, c.sizes);
    rig.stream(kThem, c.them_rate, 0, secs, them_sig, {c.sizes.rbegin(), c.sizes.rend()});
    const uint64_t done = rig.run();

    auto mic = rig.mic_pcm();
    auto them = rig.them_pcm();
    EXPECT_EQ(mic.size(), them.size());
    EXPECT_EQ(done, mic.size());
    // Only the filter's look-ahead (at most half of 127 taps) may still wait for more input.
    EXPECT_NEAR(static_cast<double>(done), secs * 16000, 25);

    // Chunk by chunk gives what the whole buffer gives: nothing lost or doubled at the seams.
    for (auto [pcm, rate, sig] : {std::tuple{&mic, c.mic_rate, std::function<float(size_t)>(mic_sig)},
                                  std::tuple{&them, c.them_rate, std::function<float(size_t)>(them_sig)}}) {
        std::vector<float> whole(static_cast<size_t>(secs * rate));
        for (size_t i = 0; i < whole.size(); ++i) whole[i] = sig(i);
        auto ref = audio::dsp::resample_16k(whole, rate);
        size_t compared = 0;
        for (size_t i = 0; i + 30 < std::min(ref.size(), pcm->size()); ++i, ++compared)
            ASSERT_NEAR((*pcm)[i], as_i16(ref[i]), 2) << "sample " << i << " at " << rate << " Hz";
        EXPECT_GT(compared, 39000u);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, EveryInputSecond,
                         ::testing::Values(RateCase{48000, 44100, {480, 1031, 4410, 97, 2048}},
                                           RateCase{44100, 48000, {441, 13, 8820, 1000}},
                                           RateCase{8000, 96000, {160, 333, 4000}}));

TEST(SpoolWriter, SixteenKilohertzIsWrittenUnchanged) {
    WriterRig rig;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.2f, 1.2f);  // beyond full scale too: clamped
    std::vector<float> all(16000 * 2);
    for (auto& x : all) x = u(rng);
    size_t i = 0;
    for (size_t n : {1000, 7, 3000, 12000, 9993, 6000}) {
        std::vector<float> c(all.begin() + i, all.begin() + i + n);
        i += n;
        rig.send(kMic, 16000, c, at_s(i / 16000.0));
    }
    ASSERT_EQ(i, all.size());
    EXPECT_EQ(rig.run(), all.size());
    auto mic = rig.mic_pcm();
    ASSERT_EQ(mic.size(), all.size());
    for (size_t k = 0; k < all.size(); ++k) ASSERT_EQ(mic[k], as_i16(all[k])) << k;
    EXPECT_EQ(rig.them_pcm(), std::vector<int16_t>(all.size(), 0));  // the silent side as long as the other
}

// --- The timeline ------------------------------------------------------------------------------

struct GapCase {
    int gap_ms;
    size_t zeros;
};
class ArrivalGap : public ::testing::TestWithParam<GapCase> {};

TEST_P(ArrivalGap, KeepsTheNextChunkAtItsPlace) {
    WriterRig rig;
    auto dc = [](size_t) { return 0.25f; };
    rig.stream(kThem, 16000, 0, 1.0, dc, {1600});
    rig.stream(kThem, 16000, 1.0 + GetParam().gap_ms / 1000.0, 0.5, dc, {1600});
    rig.run();
    auto them = rig.them_pcm();
    ASSERT_EQ(first_nonzero(them), 0u);
    size_t end1 = 16000;
    EXPECT_EQ(first_nonzero(them, end1), end1 + GetParam().zeros);
    EXPECT_EQ(them.size(), 16000 + 8000 + GetParam().zeros);
    EXPECT_EQ(std::count(them.begin(), them.end(), 0), static_cast<long>(GetParam().zeros));
}

INSTANTIATE_TEST_SUITE_P(Gaps, ArrivalGap,
                         ::testing::Values(GapCase{3000, 48000}, GapCase{200, 0}, GapCase{250, 0}, GapCase{260, 4160}));

TEST(SpoolWriter, PauseWritesSilenceWhileTheMetersMove) {
    WriterRig rig;
    auto live = make_channel<LiveChunk>();
    rig.live[0]->set(live);
    rig.start();
    auto loud = std::vector<float>(1600, 0.5f);
    // 0.0-1.0 s recorded, 1.0-2.0 s paused, 2.0-2.5 s recorded again.
    for (int k = 1; k <= 25; ++k) {
        if (k == 11) rig.status->paused = true;
        if (k == 21) rig.status->paused = false;
        rig.send(kMic, 16000, loud, at_s(k / 10.0));
        ASSERT_TRUE(rig.taken(kMic, static_cast<uint64_t>(k) * 100));
        if (k == 15) {
            EXPECT_GT(rig.status->mic_level.load(), 0.5f);  // the bar still moves
            EXPECT_EQ(rig.status->last_voice_ms.load(), 1000u);
        }
    }
    EXPECT_EQ(rig.status->last_voice_ms.load(), 2500u);
    rig.finish();
    auto mic = rig.mic_pcm();
    ASSERT_EQ(mic.size(), 40000u);
    EXPECT_EQ(first_nonzero(mic, 16000), 32000u);
    EXPECT_EQ(std::count(mic.begin(), mic.end(), 0), 16000);
    // Live blocks cover the recorded stretches only.
    uint64_t covered = 0;
    while (auto c = live->try_recv()) {
        EXPECT_TRUE(c->start_ms < 1000 || c->start_ms >= 2000) << c->start_ms;
        covered += c->samples.size();
    }
    EXPECT_EQ(covered, 24000u);
}

struct KeepOutCase {
    bool keep_out;
    size_t mic_zeros;
};
class DictationDuringMeeting : public ::testing::TestWithParam<KeepOutCase> {};

TEST_P(DictationDuringMeeting, LeavesTheMicrophoneSilentUntilShortlyAfter) {
    KeepOut ko(GetParam().keep_out);
    std::atomic<bool> dictating{false};
    std::optional<Instant> ended;
    std::mutex m;
    Installed<DictationMarks> marks(DictationMarks{[&] { return dictating.load(); },
                                                   [&] {
                                                       std::lock_guard lk(m);
                                                       return ended;
                                                   }});
    WriterRig rig;
    rig.start();
    const std::vector<float> tone(1600, 0.3f);
    // The user dictates over 1.0-1.5 s of the meeting.
    for (int k = 1; k <= 30; ++k) {
        if (k == 11) dictating = true;
        if (k == 16) {
            dictating = false;
            std::lock_guard lk(m);
            ended = at_s(1.5);
        }
        rig.send(kMic, 16000, tone, at_s(k / 10.0));
        rig.send(kThem, 16000, tone, at_s(k / 10.0));
        ASSERT_TRUE(rig.taken(kThem, static_cast<uint64_t>(k) * 100));
        ASSERT_TRUE(rig.taken(kMic, static_cast<uint64_t>(k) * 100));
    }
    rig.finish();
    auto mic = rig.mic_pcm();
    auto them = rig.them_pcm();
    ASSERT_EQ(mic.size(), 48000u);
    size_t mic_zero_run = 0;
    for (size_t i = 16000; i < mic.size() && mic[i] == 0; ++i) ++mic_zero_run;
    // Silent from the dictation's start until 0.4 s after its end: the chunks that arrived over
    // 1.1-1.8 s (the one at 1.9 s is 0.4 s after the end and kept).
    EXPECT_EQ(mic_zero_run, GetParam().mic_zeros);
    EXPECT_EQ(std::count(mic.begin(), mic.end(), 0), static_cast<long>(GetParam().mic_zeros));
    EXPECT_EQ(them, std::vector<int16_t>(48000, as_i16(0.3f)));
}

INSTANTIATE_TEST_SUITE_P(KeepOut, DictationDuringMeeting,
                         ::testing::Values(KeepOutCase{true, 12800}, KeepOutCase{false, 0}));

// --- Several outputs ---------------------------------------------------------------------------

struct FollowCase {
    int quiet_ms;        // how long output 1 was quiet when output 2 spoke
    bool followed;
};
class OutputFollowing : public ::testing::TestWithParam<FollowCase> {};

TEST_P(OutputFollowing, SwitchesOnlyAfterTheFollowedOutputWasQuiet) {
    log::Capture logs;
    WriterRig rig;
    const std::vector<float> one(1600, 0.25f), quiet(1600, 0.0001f), two(1600, -0.5f);
    // Output 2 is quiet from the start and not followed; output 1 speaks for a second.
    rig.send(kThem, 16000, quiet, at_s(0.1), 2);
    for (int k = 1; k <= 10; ++k) rig.send(kThem, 16000, one, at_s(k / 10.0), 1);
    const int speak_at = 1000 + GetParam().quiet_ms;  // ms
    for (int ms = 1100; ms < speak_at; ms += 100) rig.send(kThem, 16000, quiet, at_s(ms / 1000.0), 1);
    rig.send(kThem, 16000, two, at_s(speak_at / 1000.0), 2);
    rig.run();
    auto them = rig.them_pcm();
    const auto twos = std::count(them.begin(), them.end(), as_i16(-0.5f));
    EXPECT_EQ(twos, GetParam().followed ? 1600 : 0);
    EXPECT_EQ(std::count(them.begin(), them.end(), as_i16(0.25f)), 16000);
    EXPECT_EQ(lines_with(logs, "notes Them: the sound moved to another output; following it"),
              GetParam().followed ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Quiet, OutputFollowing,
                         ::testing::Values(FollowCase{1400, false}, FollowCase{1600, true}));

// --- Live blocks -------------------------------------------------------------------------------

TEST(SpoolWriter, LiveBlocksAreTheFileInPiecesOfAtLeastATenthOfASecond) {
    WriterRig rig;
    auto live = make_bounded_channel<LiveChunk>(kLiveCapacity);
    rig.live[1]->set(live);
    auto sig = [](size_t i) { return 0.3f * static_cast<float>(std::sin(i * 0.01)); };
    rig.stream(kThem, 16000, 0, 1.0, sig, {700, 2500, 10});
    rig.stream(kThem, 16000, 2.0, 1.0, sig, {900});  // after a gap of one second
    rig.run();
    auto them = rig.them_pcm();
    size_t blocks = 0, covered = 0;
    while (auto c = live->try_recv()) {
        ++blocks;
        EXPECT_GE(c->samples.size(), kLiveBlock);
        // The block's first sample lies within the millisecond its start names.
        bool found = false;
        for (size_t pos = c->start_ms * 16; pos < c->start_ms * 16 + 16 && pos + c->samples.size() <= them.size(); ++pos)
            found = found || std::equal(c->samples.begin(), c->samples.end(), them.begin() + static_cast<long>(pos));
        EXPECT_TRUE(found) << "block at " << c->start_ms << " ms";
        covered += c->samples.size();
    }
    EXPECT_GE(blocks, 8u);
    EXPECT_GE(covered, 32000u - kLiveBlock) << "every block but the unfinished last one is sent";
    EXPECT_TRUE(live->closed());  // the end of the recording ends the feed
}

TEST(SpoolWriter, AFullOrClosedLiveChannelLosesBlocksButNoAudio) {
    for (bool close_it : {false, true}) {
        WriterRig rig;
        auto live = make_bounded_channel<LiveChunk>(2);
        rig.live[0]->set(live);
        rig.start();
        for (int k = 1; k <= 20; ++k) {
            rig.send(kMic, 16000, std::vector<float>(1600, 0.1f), at_s(k / 10.0));
            ASSERT_TRUE(rig.taken(kMic, static_cast<uint64_t>(k) * 100));
            if (k == 1 && close_it) live->close();
        }
        EXPECT_EQ(live->size(), close_it ? 1u : 2u);  // the block sent before the close stays
        EXPECT_EQ(rig.live[0]->has_consumer(), !close_it) << "a closed feed is never fed again";
        EXPECT_EQ(rig.finish(), 32000u);
        auto mic = rig.mic_pcm();
        EXPECT_EQ(std::count(mic.begin(), mic.end(), as_i16(0.1f)), 32000);
    }
}

// --- Echo --------------------------------------------------------------------------------------

// The other side talks with a changing loudness; the microphone hears it 12 frames (120 ms) later.
void echo_feed(WriterRig& rig, double seconds) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> lvl(-50.0f, -20.0f);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    const size_t n = static_cast<size_t>(seconds * 16000);
    std::vector<float> them(n + 1920, 0.0f);
    for (size_t f = 0; f * 160 < them.size(); ++f) {
        float amp = std::pow(10.0f, lvl(rng) / 20.0f);
        for (size_t i = f * 160; i < std::min(them.size(), (f + 1) * 160); ++i) them[i] = amp * noise(rng);
    }
    rig.stream(kThem, 16000, 0, seconds, [&](size_t i) { return them[i + 1920]; }, {1600});
    rig.stream(kMic, 16000, 0, seconds, [&](size_t i) { return them[i]; }, {1600});
}

TEST(SpoolWriter, MicrophoneCarryingTheOtherSideBecomesAnEchoSpan) {
    for (auto [secs, found] : {std::pair{4.0, true}, std::pair{1.9, false}}) {
        WriterRig rig;
        echo_feed(rig, secs);
        rig.run();
        auto spans = **rig.status->echo_spans.lock();
        EXPECT_EQ(!spans.empty(), found) << secs << " s";
        for (auto& s : spans) {
            EXPECT_LT(s.start_ms, s.end_ms);
            EXPECT_LE(s.end_ms, static_cast<uint64_t>(secs * 1000));
        }
    }
}

// --- Level meter -------------------------------------------------------------------------------

TEST(LevelMeter, SilenceAddedAtOnceEqualsZerosAddedOneByOne) {
    for (uint32_t before : {0u, 37u}) {
        for (uint64_t n : {0, 1, 159, 160, 161, 1000}) {
            auto a = spool_side(nullptr), b = spool_side(nullptr);
            for (uint32_t i = 0; i < before; ++i) {
                level_meter::add(a, 0.3f);
                level_meter::add(b, 0.3f);
            }
            for (uint64_t i = 0; i < n; ++i) level_meter::add(a, 0.0f);
            level_meter::add_silence(b, n);
            EXPECT_EQ(a.levels, b.levels) << before << " + " << n;
            EXPECT_EQ(a.frame_count, b.frame_count) << before << " + " << n;
            EXPECT_FLOAT_EQ(a.frame_sum, b.frame_sum) << before << " + " << n;
        }
    }
}

// --- Write failures and flushing ---------------------------------------------------------------

// A file that takes `limit` bytes and then fails as a full disk does.
class FullDisk final : public SpoolSink {
public:
    explicit FullDisk(std::shared_ptr<std::vector<uint8_t>> bytes, size_t limit) : bytes_(std::move(bytes)), limit_(limit) {}
    Result<size_t> write_some(const uint8_t* data, size_t n) override {
        if (bytes_->size() >= limit_) return Error("No space left on device");
        size_t k = std::min(n, limit_ - bytes_->size());
        bytes_->insert(bytes_->end(), data, data + k);
        return k;
    }

private:
    std::shared_ptr<std::vector<uint8_t>> bytes_;
    size_t limit_;
};

TEST(SpoolWriter, AFailingEndReportsWhatIsOnDisk) {
    log::Capture logs;
    WriterRig rig;
    auto mic_bytes = std::make_shared<std::vector<uint8_t>>();
    auto them_bytes = std::make_shared<std::vector<uint8_t>>();
    rig.mic.emplace(spool_side(std::make_unique<FullDisk>(mic_bytes, 40000)));
    rig.them.emplace(spool_side(std::make_unique<FullDisk>(them_bytes, 30000)));
    auto tone = [](size_t i) { return 0.2f * static_cast<float>(std::sin(i * 0.05)); };
    rig.stream(kMic, 16000, 0, 1.5, tone, {1600});
    rig.stream(kThem, 16000, 0, 0.2, tone, {1600});
    const uint64_t done = rig.run();
    EXPECT_EQ(mic_bytes->size(), 40000u);
    EXPECT_EQ(them_bytes->size(), 30000u);
    EXPECT_EQ(done, 20000u) << "the longer file's samples on disk, not the 24,000 the recording held";
    EXPECT_GE(lines_with(logs, "notes spool write failed: No space left on device"), 2);
}

TEST(SpoolWriter, AFailedWriteLosesItsAudioButNotTheTimeline) {
    log::Capture logs;
    WriterRig rig;
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    // Fails once at 10,000 bytes, then takes everything again.
    class Hiccup final : public SpoolSink {
    public:
        explicit Hiccup(std::shared_ptr<std::vector<uint8_t>> b) : b_(std::move(b)) {}
        Result<size_t> write_some(const uint8_t* d, size_t n) override {
            if (!failed_ && b_->size() + n > 10001) {
                failed_ = true;
                size_t k = 10001 - b_->size();  // half a sample gets through
                b_->insert(b_->end(), d, d + k);
                return k;
            }
            if (failed_ && !said_) {
                said_ = true;
                return Error("Input/output error");
            }
            b_->insert(b_->end(), d, d + n);
            return n;
        }
        std::shared_ptr<std::vector<uint8_t>> b_;
        bool failed_ = false, said_ = false;
    };
    rig.mic.emplace(spool_side(std::make_unique<Hiccup>(bytes)));
    rig.stream(kMic, 16000, 0, 4.0, [](size_t) { return 0.5f; }, {1600});
    const uint64_t done = rig.run();
    EXPECT_EQ(lines_with(logs, "notes spool write failed: Input/output error"), 1);
    // The lost second is filled by zeros; the rest stays at its place and in step.
    ASSERT_EQ(bytes->size() % 2, 0u);
    EXPECT_EQ(done, 64000u);
    EXPECT_EQ(bytes->size(), 128000u);
    EXPECT_EQ(static_cast<uint8_t>((*bytes)[bytes->size() - 1]), static_cast<uint8_t>(as_i16(0.5f) >> 8));
    EXPECT_EQ(static_cast<uint8_t>((*bytes)[bytes->size() - 2]), static_cast<uint8_t>(as_i16(0.5f) & 0xff));
}

TEST(SpoolWriter, TheFileOnDiskNeverLagsMoreThanASecond) {
    WriterRig rig;
    rig.start();
    uint64_t received = 0;
    for (int k = 1; k <= 40; ++k) {
        rig.send(kMic, 16000, std::vector<float>(1000, 0.1f), at_s(k / 16.0));
        received += 1000;
        ASSERT_TRUE(rig.taken(kMic, static_cast<uint64_t>(k) * 1000 / 16));
        const auto on_disk = std::filesystem::file_size(rig.dir / "mic.pcm") / 2;  // another reader's view
        EXPECT_LE(received - on_disk, 16000u) << "after " << received << " samples";
    }
    rig.finish();
}

// --- Bad input ---------------------------------------------------------------------------------

TEST(SpoolWriter, OddChunksNeitherHangNorBreakTheFiles) {
    log::Capture logs;
    WriterRig rig;
    const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
    rig.send(kMic, 0, std::vector<float>(100, 0.5f), at_s(0.01));       // rate 0
    rig.send(kMic, 0, std::vector<float>(100, 0.5f), at_s(0.02));       // warned once
    rig.send(kMic, 999, std::vector<float>(100, 0.5f), at_s(0.03));     // below 1 kHz
    rig.send(kMic, 48000, {}, at_s(0.04));                               // empty
    rig.send(kMic, 48000, std::vector<float>(480, 0.2f), kStart - 5s);   // before the start
    rig.send(kMic, 48000, {nan, inf, -inf, 0.1f, nan}, at_s(0.05));
    rig.send(kMic, 44100, std::vector<float>(4410, 0.2f), at_s(0.15));   // another rate from here on
    rig.send(kMic, 16000, std::vector<float>(1600, 0.2f), at_s(0.25));
    rig.send(kThem, 48000, std::vector<float>(48000, nan), at_s(1.0));
    const uint64_t done = rig.run();
    auto mic = rig.mic_pcm();
    auto them = rig.them_pcm();
    EXPECT_EQ(mic.size(), them.size());
    EXPECT_EQ(done, mic.size());
    EXPECT_GT(done, 15900u);
    EXPECT_EQ(std::count(them.begin(), them.end(), 0), static_cast<long>(them.size()));  // NaN is silence
    for (int16_t s : mic) EXPECT_GT(s, -32768);
    int slow = 0;
    for (auto& l : logs.lines())
        if (l.message.find("Hz; its audio is dropped") != std::string::npos) ++slow;
    EXPECT_EQ(slow, 1) << "one warning per stream";
}

}  // namespace
}  // namespace mondrel::testcapture
