#include "hotkey/forward.hpp"

#include <thread>

#include "core/log.hpp"

namespace mondrel::lib {

void forward_keys(ChannelPtr<hotkey::KeyEvent> keys, ChannelPtr<hotkey::KeyEvent> dictation,
                  std::shared_ptr<KeyActions> actions) {
    while (auto ev = keys->recv()) {
        switch (ev->kind) {
            case hotkey::Record:
                // Returns at once: the action starts its own thread.
                actions->record_key();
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
