#pragma once
// Retention of saved dictation recordings: the folder they are saved in, and the pass that
// deletes the ones older than the days to keep, except the audio of dictations whose
// transcription failed (a retry transcribes those again).
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/clock.hpp"
#include "history/history.hpp"

namespace mondrel::settings {
struct Recordings;
}

namespace mondrel::recordings {

// The configured recordings folder, trimmed, when it is not empty, else the default audio folder
// (<Documents>/Quevra Voice/Audio); in both cases joined with "Transcribe".
std::filesystem::path dictation_audio_folder(std::string_view configured);

// Deletes the saved recordings ("qvr-*.ogg", regular files directly inside the dictation
// recordings folder) last written more than `keep_days` days ago, keeping every file that a
// 'failed' row of history.db points at. Paths are compared lexically normalised; links are never
// followed. Nothing happens when `keep_days` is 0, when `history` is null or holds no connection
// yet, when its lock is poisoned, the query fails or the cut-off can't be represented. A file
// that can't be deleted is skipped and tried again next time. Logs "deleted {n} recordings older
// than {days} days" when at least one went; returns n.
uint64_t clean_up(const settings::Recordings& settings, history::Shared* history, Clock& clock = real_clock());

}  // namespace mondrel::recordings
