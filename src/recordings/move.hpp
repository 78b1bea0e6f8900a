#pragma once
// Moving the saved dictation recordings to another folder (the thread mondrel-move-recordings):
// copy and check every recording, point history.db at the copies, then delete the originals and
// switch the setting. A failure before the end leaves the old folder, the history and the
// setting as they were (only the new folder may have been made).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "core/json.hpp"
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
void move_folder(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& new_text,
                 const MoveHooks& hooks);

// Runs move_folder on a new thread mondrel-move-recordings.
std::thread start_move(std::filesystem::path from, std::filesystem::path to, std::string new_text, MoveHooks hooks);

}  // namespace mondrel::recordings
