#pragma once
// Ready-made step actions over the program's parts, for filling handoff::Targets. Each waits for
// its part's answer only as long as that part may take (1 s; the clipboard worker 2 s) and only
// when the message went out.
#include <chrono>
#include <functional>
#include <memory>

#include "audio/capture.hpp"
#include "core/channel.hpp"
#include "sounds/sounds.hpp"

namespace mondrel::insert::clipboard {
class ClipboardWorker;
}

namespace mondrel::handoff {

// Posts `action` to the main loop through `post` and waits up to `limit` for it to have run.
std::function<void()> on_main_loop(std::function<bool(std::function<void()>)> post, std::function<void()> action,
                                   std::chrono::milliseconds limit = std::chrono::seconds(1));
// Sends Release to the dictation capture thread.
std::function<void()> release_capture(ChannelPtr<audio::capture::CaptureCmd> capture);
// Sends Shutdown to the tone thread.
std::function<void()> shutdown_tones(ChannelPtr<sounds::ToneMsg> tones);
// Sends Quit to the hotkey thread through the process-wide handle; nothing when it never started.
std::function<void()> quit_hotkeys();
// Hands the clipboard worker its quit job.
std::function<void()> quit_clipboard(std::shared_ptr<insert::clipboard::ClipboardWorker> worker);

}  // namespace mondrel::handoff
