// The capture thread of a meeting on a scripted sound system: which streams it opens, how it
// keeps them alive, what its converters send, and its test feed.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core/log.hpp"
#include "notes/capture/audio_loop.hpp"
#include "notes/capture_rig.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/fakes/audio_backend.hpp"

namespace mondrel::testcapture {
namespace {

using platform::FakeAudioBackend;
using platform::SampleFormat;
using platform::StreamFormat;
using platform::StreamProblem;

constexpr const char* kChosenMissing = "chosen notes device not found; using the system default";
constexpr const char* kSilentMic = "notes mic delivered nothing for 4 s; reopening";

FakeAudioBackend::Device source(const std::string& id, StreamFormat f = {48000, 2, SampleFormat::F32}) {
    FakeAudioBackend::Device d;
    d.info.id = id;
    d.info.name = "Microphone " + id;
    d.info.input = true;
    d.format = f;
    return d;
}

int count_lines(const log::Capture& logs, const std::string& text) {
    int n = 0;
    for (auto& l : logs.lines())
        if (l.message == text) ++n;
    return n;
}

class Rig {
public:
    Rig() {
        fake->set_default_input(std::nullopt);
        fake->set_default_output(std::nullopt);
    }
    void add_mic(const std::string& id, StreamFormat f = {48000, 2, SampleFormat::F32}) { fake->add(source(id, f)); }
    // A sink and its monitor.
    void add_output(const std::string& id, StreamFormat f = {44100, 2, SampleFormat::F32}) {
        auto sink = source(id, f);
        sink.info.input = false;
        sink.info.name = "Speaker " + id;
        fake->add(sink);
        auto mon = source(id + ".monitor", f);
        mon.info.monitor = true;
        fake->add(mon);
    }
    void remove_output(const std::string& id) {
        fake->remove(id);
        fake->remove(id + ".monitor");
    }
    AudioLoop& make(SourceChoice mic, SourceChoice them) {
        loop = std::make_unique<AudioLoop>(Sender<CaptureChunk>(ch), std::move(mic), std::move(them), start, status,
                                           CaptureOptions{fake, &clock, 1000ms, std::nullopt});
        return *loop;
    }
    std::vector<int> on(const std::string& device) { return fake->live_inputs_on(device); }

    std::shared_ptr<FakeAudioBackend> fake = std::make_shared<FakeAudioBackend>();
    FakeClock clock;
    Instant start = clock.now();
    ChannelPtr<CaptureChunk> ch = make_channel<CaptureChunk>();
    std::shared_ptr<CaptureStatus> status = std::make_shared<CaptureStatus>();
    std::unique_ptr<AudioLoop> loop;
};

const SourceChoice kOff = SourceChoice::off();
const SourceChoice kDefault = SourceChoice::system_default();
SourceChoice device(const std::string& name) { return SourceChoice::device("pulse:" + name); }

// --- Starting ----------------------------------------------------------------------------------

struct StartCase {
    std::string name;
    std::function<void(Rig&)> setup;
    SourceChoice mic;
    SourceChoice them;
    StartReport report;
};

class CaptureStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(CaptureStart, ReportsWhatTheUserSees) {
    const StartCase& c = GetParam();
    Rig rig;
    c.setup(rig);
    EXPECT_EQ(rig.make(c.mic, c.them).start(), c.report);
    if (c.report) {
        EXPECT_TRUE(rig.fake->live_inputs().empty()) << "nothing keeps running after a failed start";
        EXPECT_TRUE(rig.ch->closed()) << "the writer learns that nothing will come";
    }
}

void with_mic(Rig& r) {
    r.add_mic("mic1");
    r.fake->set_default_input("mic1");
}
void with_output(Rig& r) {
    r.add_output("out1");
    r.fake->set_default_output("out1");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureStart,
    ::testing::Values(
        StartCase{"BothOff", with_mic, kOff, kOff, std::string(kNothingToRecord)},
        StartCase{"NoMicrophone", with_output, kDefault, kOff, std::string("No microphone found")},
        StartCase{"NoMicrophoneButOutputs", with_output, kDefault, kDefault, std::nullopt},
        StartCase{"NoSpeakers", with_mic, kOff, device("gone"), std::string("No speakers or headset found")},
        StartCase{"ByteSamples",
                  [](Rig& r) {
                      r.add_mic("mic1", {48000, 1, SampleFormat::U8});
                      r.fake->set_default_input("mic1");
                  },
                  kDefault, kOff, std::string("Unsupported audio format u8")},
        StartCase{"SinkAsMicrophone", with_output, device("out1"), kOff,
                  std::string("Audio device unavailable: Device does not support input")},
        StartCase{"SourceAsComputerSound", with_mic, kOff, device("mic1"),
                  std::string("Audio device unavailable: Device does not support output")},
        StartCase{"NoFormat",
                  [](Rig& r) {
                      with_mic(r);
                      r.fake->remove("mic1");
                      auto d = source("mic1");
                      d.format = Error("Access denied");
                      r.fake->add(d);
                  },
                  kDefault, kOff, std::string("Audio device unavailable: Access denied")},
        StartCase{"OpenFails",
                  [](Rig& r) {
                      with_mic(r);
                      r.fake->fail_open = "Too many streams";
                  },
                  kDefault, kOff, std::string("Couldn't open the audio device: Too many streams")},
        StartCase{"StartFails",
                  [](Rig& r) {
                      with_mic(r);
                      r.fake->fail_start = "Device busy";
                  },
                  kDefault, kOff, std::string("Couldn't start the audio device: Device busy")},
        StartCase{"FirstErrorWins",
                  [](Rig& r) { r.add_output("out1"); },
                  kDefault, device("mic9"), std::string("No microphone found")}),
    [](const auto& info) { return info.param.name; });

TEST(CaptureLoop, MicrophoneIsRetriedEveryTickUntilOneIsPluggedIn) {
    Rig rig;
    with_output(rig);
    AudioLoop& loop = rig.make(kDefault, kDefault);
    ASSERT_EQ(loop.start(), std::nullopt);
    EXPECT_FALSE(loop.mic_open());
    EXPECT_EQ(loop.outputs(), 1u);
    EXPECT_EQ(rig.on("out1.monitor").size(), 1u);
    rig.clock.advance(1000ms);
    loop.tick();
    EXPECT_FALSE(loop.mic_open());
    with_mic(rig);
    rig.clock.advance(1000ms);
    loop.tick();
    EXPECT_TRUE(loop.mic_open());
    EXPECT_EQ(rig.on("mic1").size(), 1u);
}

TEST(CaptureLoop, AChosenMicrophoneThatIsGoneFallsBackAndIgnoresLaterDefaults) {
    log::Capture logs;
    Rig rig;
    with_mic(rig);
    rig.add_mic("mic2");
    AudioLoop& loop = rig.make(device("unplugged"), kOff);
    ASSERT_EQ(loop.start(), std::nullopt);
    EXPECT_EQ(count_lines(logs, kChosenMissing), 1);
    const auto first = rig.on("mic1");
    ASSERT_EQ(first.size(), 1u);
    rig.fake->set_default_input("mic2");
    rig.clock.advance(1000ms);
    loop.tick();
    EXPECT_EQ(rig.on("mic1"), first);
    EXPECT_TRUE(rig.on("mic2").empty());
}

TEST(CaptureLoop, ADefaultMicrophoneFollowsTheNewDefault) {
    log::Capture logs;
    Rig rig;
    with_mic(rig);
    rig.add_mic("mic2");
    AudioLoop& loop = rig.make(kDefault, kOff);
    ASSERT_EQ(loop.start(), std::nullopt);
    rig.clock.advance(1000ms);
    loop.tick();
    EXPECT_EQ(rig.fake->opens(), 1) << "an unchanged default is left alone";
    rig.fake->set_default_input("mic2");
    rig.clock.advance(1000ms);
    loop.tick();
    EXPECT_TRUE(rig.on("mic1").empty());
    EXPECT_EQ(rig.on("mic2").size(), 1u);
    EXPECT_EQ(count_lines(logs, "notes Mic followed the new default device"), 1);
}

TEST(CaptureLoop, ASilentMicrophoneIsReopenedAtMostFourTimes) {
    log::Capture logs;
    Rig rig;
    with_mic(rig);
    AudioLoop& loop = rig.make(kDefault, kOff);
    ASSERT_EQ(loop.start(), std::nullopt);
    // Exactly 4 s without a block is not yet silence.
    rig.clock.advance(4000ms);
    loop.tick();
    EXPECT_EQ(rig.fake->opens(), 1);
    for (int round = 1; round <= 6; ++round) {
        rig.clock.advance(4001ms);
        loop.tick();
        EXPECT_EQ(rig.fake->opens(), 1 + std::min(round, 4)) << "round " << round;
        if (round <= 4) {
            EXPECT_EQ(rig.status->mic_last_ms.load(), rig.clock.elapsed().count()) << "round " << round;
        }
    }
    EXPECT_EQ(count_lines(logs, kSilentMic), 4);
    EXPECT_EQ(rig.on("mic1").size(), 1u);
}

TEST(CaptureLoop, UnchangedSourcesTouchNothing) {
    Rig rig;
    with_mic(rig);
    with_output(rig);
    AudioLoop& loop = rig.make(device("mic1"), kDefault);
    ASSERT_EQ(loop.start(), std::nullopt);
    const int opens = rig.fake->opens(), closes = rig.fake->closes();
    loop.set_sources(SetSources{device("mic1"), kDefault});
    EXPECT_EQ(rig.fake->opens(), opens);
    EXPECT_EQ(rig.fake->closes(), closes);
}

TEST(CaptureLoop, SwitchingSourcesReplacesOnlyWhatChanged) {
    Rig rig;
    with_mic(rig);
    with_output(rig);
    rig.add_output("out2");
    AudioLoop& loop = rig.make(kDefault, kDefault);
    ASSERT_EQ(loop.start(), std::nullopt);
    const auto mic_stream = rig.on("mic1");
    EXPECT_EQ(loop.outputs(), 2u);
    // One output only: the set goes, one stream with key 0 comes.
    loop.set_sources(SetSources{kDefault, device("out2")});
    EXPECT_EQ(loop.outputs(), 0u);
    EXPECT_TRUE(loop.them_open());
    EXPECT_TRUE(rig.on("out1.monitor").empty());
    EXPECT_EQ(rig.on("out2.monitor").size(), 1u);
    EXPECT_EQ(rig.on("mic1"), mic_stream);
    // Back to every output; the microphone off.
    loop.set_sources(SetSources{kOff, kDefault});
    EXPECT_FALSE(loop.them_open());
    EXPECT_FALSE(loop.mic_open());
    EXPECT_EQ(loop.output_numbers(), (std::vector<uint32_t>{1, 2}));
    EXPECT_TRUE(rig.on("mic1").empty());
}

TEST(CaptureLoop, AnOutputThatComesBackKeepsItsNumber) {
    log::Capture logs;
    Rig rig;
    with_output(rig);
    rig.add_output("out2");
    AudioLoop& loop = rig.make(kOff, kDefault);
    ASSERT_EQ(loop.start(), std::nullopt);
    EXPECT_EQ(loop.output_numbers(), (std::vector<uint32_t>{1, 2}));
    rig.remove_output("out1");
    rig.clock.advance(4999ms);
    loop.tick();
    EXPECT_EQ(loop.outputs(), 2u) << "the outputs are looked at every 5 s";
    rig.clock.advance(1ms);
    loop.tick();
    EXPECT_EQ(loop.output_numbers(), (std::vector<uint32_t>{2}));
    rig.add_output("out1");
    rig.clock.advance(5000ms);
    loop.tick();
    EXPECT_EQ(loop.output_numbers(), (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(rig.on("out1.monitor").size(), 1u);
    EXPECT_EQ(count_lines(logs, "notes Them: listening on 2 outputs"), 2);  // at the start, and back
    EXPECT_EQ(count_lines(logs, "notes Them: listening on 1 outputs"), 1);
}

TEST(CaptureLoop, AFailedStreamIsReplacedAndGlitchesAreReportedOnceAMinute) {
    log::Capture logs;
    Rig rig;
    with_mic(rig);
    with_output(rig);
    AudioLoop& loop = rig.make(kDefault, kDefault);
    ASSERT_EQ(loop.start(), std::nullopt);
    const int mic = rig.on("mic1").front(), out = rig.on("out1.monitor").front();
    for (int i = 0; i < 3; ++i) rig.fake->stream_problem(out, StreamProblem::Glitch, "overflow");
    rig.fake->stream_problem(mic, StreamProblem::Moved, "mic2");
    rig.fake->fail_stream(mic, "Connection terminated");
    rig.fake->fail_stream(out, "No such entity");
    EXPECT_EQ(count_lines(logs, "notes audio stream error: Connection terminated"), 1);
    EXPECT_EQ(count_lines(logs, "notes audio stream followed a device change"), 1);
    rig.status->mic_last_ms = 900;
    rig.clock.advance(1000ms);
    loop.tick();
    ASSERT_EQ(rig.on("mic1").size(), 1u);
    EXPECT_NE(rig.on("mic1").front(), mic);
    ASSERT_EQ(rig.on("out1.monitor").size(), 1u);
    EXPECT_NE(rig.on("out1.monitor").front(), out);
    EXPECT_EQ(count_lines(logs, "notes audio: 3 buffer glitches in the last minute"), 0);
    rig.status->mic_last_ms = 59000;
    rig.clock.advance(59000ms);
    loop.tick();
    EXPECT_EQ(count_lines(logs, "notes audio: 3 buffer glitches in the last minute"), 1);
    rig.status->mic_last_ms = 119000;
    rig.clock.advance(60000ms);
    loop.tick();
    EXPECT_EQ(count_lines(logs, "notes audio: 3 buffer glitches in the last minute"), 1) << "reported once";
}

// --- Converters ------------------------------------------------------------------------------

TEST(CaptureConverters, MixEachFrameToMonoOnTheStreamsClock) {
    FakeClock clock;
    clock.advance(1234ms);
    auto ch = make_channel<CaptureChunk>();
    StreamTarget t{Sender<CaptureChunk>(ch), 1, 3, 44100, CaptureSide::Them, &clock};
    auto got = [&] {
        auto c = ch->try_recv();
        EXPECT_TRUE(c);
        EXPECT_EQ(c->key, 3u);
        EXPECT_EQ(c->rate, 44100u);
        EXPECT_EQ(c->side, CaptureSide::Them);
        EXPECT_EQ(c->at, clock.now());
        return c ? c->samples : std::vector<float>{};
    };
    const uint16_t u16[] = {0, 32768, 65535};
    on_input_u16(t, u16, 3);
    EXPECT_EQ(got(), (std::vector<float>{-1.0f, 0.0f, 32767.0f / 32768.0f}));
    const int16_t i16[] = {-32768, 16384};
    on_input_i16(t, i16, 2);
    EXPECT_EQ(got(), (std::vector<float>{-1.0f, 0.5f}));
    const int32_t i32[] = {INT32_MIN, 1 << 30};
    on_input_i32(t, i32, 2);
    EXPECT_EQ(got(), (std::vector<float>{-1.0f, 0.5f}));
    t.channels = 3;
    const float f32[] = {0.3f, 0.6f, 0.9f, 0.9f};  // the last frame is short: still divided by 3
    on_input_f32(t, f32, 4);
    auto v = got();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_FLOAT_EQ(v[0], 0.6f);
    EXPECT_FLOAT_EQ(v[1], 0.3f);
}

TEST(ReadSpool, TakesWholeSamplesAndNothingFromAMissingFile) {
    testkit::TempDir dir;
    const char bytes[] = {0x00, static_cast<char>(0x80), static_cast<char>(0xff), 0x3f, 0x11};
    testkit::write_text(dir / "five.pcm", std::string(bytes, 5));
    EXPECT_EQ(read_spool(dir / "five.pcm"), (std::vector<float>{-1.0f, 16383.0f / 32768.0f}));
    EXPECT_TRUE(read_spool(dir / "none.pcm").empty());
    EXPECT_TRUE(read_spool(dir.path()).empty()) << "a folder is no spool file";
}

// --- The thread --------------------------------------------------------------------------------

TEST(CaptureThread, TestFeedReplaysTwoSpoolFilesOnTheClock) {
    testkit::TempDir dir;
    auto write_pcm = [&](const char* name, size_t n, int16_t v) {
        std::string b;
        for (size_t i = 0; i < n; ++i) b += std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
        testkit::write_text(dir / name, b);
    };
    write_pcm("mic.pcm", 16000, 1000);
    write_pcm("them.pcm", 48000, 2000);
    FakeClock clock;
    const Instant t0 = clock.now();
    auto cmds = make_channel<CaptureCommand>();
    auto ch = make_channel<CaptureChunk>();
    auto [rep, rep_rx] = oneshot<StartReport>();
    std::thread th([&, rep = std::move(rep)]() mutable {
        CaptureOptions o{nullptr, &clock, 1000ms, dir.path()};
        audio_thread(cmds, Sender<CaptureChunk>(ch), std::move(rep), kDefault, kDefault, t0,
                     std::make_shared<CaptureStatus>(), o);
    });
    EXPECT_EQ(rep_rx.recv().value(), std::nullopt);
    std::vector<CaptureChunk> mic, them;
    while (them.size() < 30) {
        auto c = ch->recv();
        ASSERT_TRUE(c);
        EXPECT_EQ(c->rate, 16000u);
        EXPECT_EQ(c->samples.size(), 1600u);
        (c->side == CaptureSide::Mic ? mic : them).push_back(std::move(*c));
    }
    cmds->send(StopCapture{});
    while (ch->recv()) {
    }
    th.join();
    ASSERT_EQ(mic.size(), 10u);
    for (size_t i = 0; i < them.size(); ++i) {
        // The first second in real time, one 100 ms block every 100 ms; then one every 200 ms.
        const auto due = i < 10 ? i * 100 : 1000 + (i - 10) * 200;
        EXPECT_EQ(them[i].at - t0, std::chrono::milliseconds(due)) << "block " << i;
        if (i < 10) {
            EXPECT_EQ(mic[i].at, them[i].at);
        }
    }
    EXPECT_FLOAT_EQ(mic[0].samples[0], 1000.0f / 32768.0f);
    EXPECT_FLOAT_EQ(them[29].samples[1599], 2000.0f / 32768.0f);
}

TEST(CaptureThread, FailedStartReportsAndReleasesTheChunkChannel) {
    auto fake = std::make_shared<FakeAudioBackend>();
    auto cmds = make_channel<CaptureCommand>();
    auto ch = make_channel<CaptureChunk>();
    auto [rep, rep_rx] = oneshot<StartReport>();
    audio_thread(cmds, Sender<CaptureChunk>(ch), std::move(rep), kDefault, kOff, Instant{},
                 std::make_shared<CaptureStatus>(), CaptureOptions{fake, nullptr, 1000ms, std::nullopt});
    EXPECT_EQ(rep_rx.recv().value(), StartReport("No microphone found"));
    EXPECT_TRUE(ch->closed());
}

// The capture and the writer together: what a device delivers reaches mic.pcm, and a stop ends
// the writer with both files in step.
TEST(CaptureThread, DeviceAudioReachesTheSpoolAndAStopEndsTheWriter) {
    Rig rig;
    with_mic(rig);
    rig.fake->remove("mic1");
    rig.add_mic("mic1", {16000, 1, SampleFormat::I16});
    with_output(rig);
    WriterRig w;
    auto cmds = make_channel<CaptureCommand>();
    auto [rep, rep_rx] = oneshot<StartReport>();
    const Instant start = rig.clock.now();
    auto [done_tx, done_rx] = oneshot<uint64_t>();
    std::thread writer([&, d = std::move(done_tx)]() mutable {
        writer_thread(w.ch, std::move(d), std::move(*w.mic), std::move(*w.them), start, w.status);
    });
    std::thread capture([&, rep = std::move(rep)]() mutable {
        // The capture holds the only senders: the writer ends when it and its streams let go.
        audio_thread(cmds, std::move(w.tx), std::move(rep), kDefault, kDefault, start, w.status,
                     CaptureOptions{rig.fake, &rig.clock, 5ms, std::nullopt});
    });
    ASSERT_EQ(rep_rx.recv().value(), std::nullopt);
    std::vector<int16_t> block(1600);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>(i * 7 - 5000);
    for (int k = 1; k <= 5; ++k) {
        rig.clock.advance(100ms);
        ASSERT_TRUE(rig.fake->deliver(rig.on("mic1").front(), block.data(), block.size()));
    }
    cmds->send(StopCapture{});
    capture.join();
    const auto total = done_rx.recv();
    writer.join();
    ASSERT_TRUE(total);
    EXPECT_EQ(*total, 8000u);
    auto mic = w.mic_pcm();
    ASSERT_EQ(mic.size(), 8000u);
    for (size_t i = 0; i < mic.size(); ++i)
        ASSERT_EQ(mic[i], as_i16(static_cast<float>(block[i % 1600]) / 32768.0f)) << i;
    EXPECT_EQ(w.them_pcm(), std::vector<int16_t>(8000, 0));
    EXPECT_TRUE(rig.fake->live_inputs().empty());
}

}  // namespace
}  // namespace mondrel::testcapture
