#include "hotkey/forward.hpp"

#include <system_error>

#include "core/log.hpp"
#include "core/thread.hpp"

namespace mondrel::lib {

void forward_keys(ChannelPtr<hotkey::KeyEvent> keys, ChannelPtr<hotkey::KeyEvent> dictation,
                  std::shared_ptr<KeyActions> actions) {
    // Each record press gets a thread of its own, so a slow start or stop never delays dictation
    // keys; the forwarder owns them and waits for them when it ends.
    OwnedThreads presses;
    while (auto ev = keys->recv()) {
        switch (ev->kind) {
            case hotkey::Record:
                try {
                    presses.start("", [actions] { actions->record_key(); });
                } catch (const std::system_error&) {
                    log::warn("mondrel_lib", "record key: no thread for the press");
                }
                break;
            case hotkey::Snip:
                if (actions->recording_note_id()) {
                    if (auto error = actions->open_snipping_tool()) log::info("mondrel_lib", "snip key: " + *error);
                } else {
                    log::info("mondrel_lib", "snip key: Snips go into a recording; start one first");
                }
                break;
            case hotkey::Bar:
                actions->run_on_main([actions] { actions->toggle_bar_from_key(); });
                break;
            default:
                if (!dictation->send(*ev)) return;
                break;
        }
    }
}

}  // namespace mondrel::lib
