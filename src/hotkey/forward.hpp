#pragma once
// mondrel-keys-fwd: routes every key event. Dictation kinds go on to the dictation thread; the
// meeting keys are carried out here, each where it suits.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/channel.hpp"
#include "hotkey/hotkey.hpp"

namespace mondrel::lib {

// What the forwarder needs from the rest of the application.
class KeyActions {
public:
    virtual ~KeyActions() = default;
    // The meeting recorder's record-key action (start, stop or split); may take its time.
    virtual void record_key() = 0;
    // The note being recorded, if any.
    virtual std::optional<int64_t> recording_note_id() = 0;
    // Opens the system's screen-clipping tool without waiting; the error sentence on failure.
    virtual std::optional<std::string> open_snipping_tool() = 0;
    // Hands a task to the main thread; false when it can't be handed over.
    virtual bool run_on_main(std::function<void()> task) = 0;
    // The recording bar's key action (hide a shown bar or show it again); main thread only.
    virtual void toggle_bar_from_key() = 0;
};

// Runs until `keys` is closed and drained, or a send on `dictation` fails; then waits (within a
// limit) for the record-key actions it started.
void forward_keys(ChannelPtr<hotkey::KeyEvent> keys, ChannelPtr<hotkey::KeyEvent> dictation,
                  std::shared_ptr<KeyActions> actions);

}  // namespace mondrel::lib
