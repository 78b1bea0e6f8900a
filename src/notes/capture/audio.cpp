// The capture thread, "notes-audio": opening the sources, following the hardware, the test feed.
#include "notes/capture/capture.hpp"

namespace mondrel::notes::capture {

void audio_thread(ChannelPtr<CaptureCommand> commands, Sender<CaptureChunk> chunks, OneshotSender<StartReport> report,
                  SourceChoice mic, SourceChoice them, Instant start, std::shared_ptr<CaptureStatus> status,
                  CaptureOptions opts) {
    (void)commands;
    (void)chunks;
    (void)mic;
    (void)them;
    (void)start;
    (void)status;
    (void)opts;
    report.send(std::string(kNothingToRecord));
}

Result<OpenStream, std::string> open_devices(platform::AudioBackend&, CaptureSide side, const SourceChoice&, uint32_t,
                                             const Sender<CaptureChunk>&, const StreamFlags&, Clock&) {
    return std::string(side == CaptureSide::Mic ? kNoMicrophone : kNoSpeakers);
}

size_t refresh_outputs(platform::AudioBackend&, OutputSet& set, const Sender<CaptureChunk>&,
                       const std::shared_ptr<std::atomic<uint64_t>>&, Clock&) {
    return set.entries.size();
}

std::optional<std::string> default_device_id(platform::AudioBackend&, bool) { return std::nullopt; }

void on_input_f32(const StreamTarget&, const float*, size_t) {}
void on_input_i32(const StreamTarget&, const int32_t*, size_t) {}
void on_input_i16(const StreamTarget&, const int16_t*, size_t) {}
void on_input_u16(const StreamTarget&, const uint16_t*, size_t) {}
void on_stream_error(const StreamFlags&, platform::StreamProblem, const std::string&) {}

}  // namespace mondrel::notes::capture
