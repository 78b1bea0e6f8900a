#pragma once
// Moving the saved dictation recordings to another folder (the thread mondrel-move-recordings):
// copy and check every recording, point history.db at the copies, then delete the originals and
// switch the setting. A failure before the end leaves the old folder, the history and the
// setting as they were (only the new folder may have been made).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "core/json.hpp"
#include "core/thread.hpp"
#include "history/history.hpp"

namespace mondrel::recordings {

// The payload of the event "recordings-move".
struct MoveProgress {
    uint64_t done = 0;
    uint64_t total = 0;
    bool finished = false;
    std::optional<std::string> error;
    bool operator==(const MoveProgress&) const = default;
};
// {"done", "total", "finished", "error"}
json::OJson progress_json(const MoveProgress& p);

struct MoveHooks {
    // The dictation engine's history connection; null when there is no engine yet.
    history::Shared* history = nullptr;
    // Sends "recordings-move" to every window.
    std::function<void(const MoveProgress&)> emit;
    // Sets recordings.folder to the new text, saves settings.json and applies the change.
    std::function<void(const std::string&)> change_setting;
};

// The whole move, on the calling thread. `from` and `to` are the resolved dictation recordings
// folders; `new_text` is the new value of recordings.folder.
// A stop asked through `stop` while recordings are being copied (checked between files and
// between the blocks of one file) ends the move as a failure does: the copies made so far are
// deleted and the old folder, the history and the setting stay as they were. Once the history
// names the copies the move runs to its end (deleting the originals, then the setting), so no
// row names a file in the folder the setting does not hold. From the moment a stop is seen
// nothing more goes to hooks.emit: whoever was listening is going away.
void move_folder(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& new_text,
                 const MoveHooks& hooks, std::stop_token stop = {});

// Runs move_folder on a thread mondrel-move-recordings of `owner`, with the owner's stop token,
// then `done`. False when it did not start (the owner is stopping, or no thread).
bool start_move(OwnedThreads& owner, std::filesystem::path from, std::filesystem::path to, std::string new_text,
                MoveHooks hooks, std::function<void()> done = {});

}  // namespace mondrel::recordings
