#pragma once
// The state of "notes-audio" and its three steps, apart from the thread so that each step can be
// run on its own: the opening pass at the start, a change of sources, and the tick that keeps
// the sources alive (glitch report, output refresh, reopening failed, silent or moved sources).
// audio_thread runs them: start, then a command or a tick about once a second, then stop.
#include "notes/capture/capture.hpp"

namespace mondrel::notes::capture {

class AudioLoop {
public:
    AudioLoop(Sender<CaptureChunk> chunks, SourceChoice mic, SourceChoice them, Instant start,
              std::shared_ptr<CaptureStatus> status, CaptureOptions opts = {});
    ~AudioLoop();
    AudioLoop(const AudioLoop&) = delete;
    AudioLoop& operator=(const AudioLoop&) = delete;

    // The first opening pass: nothing when something records, else the text to report (and
    // everything is released).
    StartReport start();
    void set_sources(const SetSources& s);
    void tick();
    // Stops every stream and lets go of the chunk sender.
    void stop();

    // What is open now.
    bool mic_open() const { return mic_.has_value(); }
    bool them_open() const { return them_.has_value(); }
    size_t outputs() const { return set_.entries.size(); }
    std::vector<uint32_t> output_numbers() const;

private:
    Clock& clock() const { return *clock_; }
    uint64_t now_ms() const;
    std::optional<OpenStream>& slot(CaptureSide s) { return s == CaptureSide::Mic ? mic_ : them_; }
    SourceChoice& choice(CaptureSide s) { return s == CaptureSide::Mic ? mic_choice_ : them_choice_; }
    StreamFlags& flags(CaptureSide s) { return s == CaptureSide::Mic ? mic_flags_ : them_flags_; }
    // Whether the side is opened as a single stream (not Off, and `Them` not on Default).
    bool single(CaptureSide s);
    Result<OpenStream, std::string> open(CaptureSide s);
    void refresh();

    std::shared_ptr<platform::AudioBackend> backend_;
    Clock* clock_;
    Sender<CaptureChunk> chunks_;
    SourceChoice mic_choice_, them_choice_;
    Instant start_;
    std::shared_ptr<CaptureStatus> status_;
    std::shared_ptr<std::atomic<uint64_t>> glitches_ = std::make_shared<std::atomic<uint64_t>>(0);
    StreamFlags mic_flags_, them_flags_;
    std::optional<OpenStream> mic_, them_;
    OutputSet set_;
    Instant last_glitch_report_{}, last_refresh_{};
    uint64_t glitches_reported_ = 0;
    int silent_reopens_ = 0;
};

}  // namespace mondrel::notes::capture
