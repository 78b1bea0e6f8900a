#pragma once
// Where notes and meeting audio live, the program's audio files, the audio folder statistics,
// the meeting-audio retention pass, and the two notifications every store change ends with.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "core/json.hpp"
#include "notes/live_update.hpp"
#include "notes/markdown.hpp"
#include "notes/store.hpp"

namespace mondrel::notes {

namespace stdfs = std::filesystem;

// The notes core's UI sink, as far as the store uses it.
class NotesUi {
public:
    virtual ~NotesUi() = default;
    // Sends one event with its JSON payload to every window of the pages.
    virtual void emit_event(std::string_view name, std::string_view payload_json) = 0;
    virtual void poke_search() = 0;
    virtual void refresh_tray() = 0;
    // The recording bar's state (its owner drops repeats).
    virtual void recbar_state(const json::OJson& state) = 0;
    // Plays tone n when sounds are on.
    virtual void play_sound(int tone) = 0;
    // The first finished note, for the usage report.
    virtual void usage_milestone() = 0;
    // Shows or hides the live window.
    virtual void live_window(bool show) = 0;
    // Tells the live window what changed in the live transcript (the event "live"). A sink
    // without a live window drops it.
    virtual void live_update(const live::LiveUpdate& u) { (void)u; }
};

void emit_note_changed(NotesUi& ui, int64_t id);
void emit_note_deleted(NotesUi& ui, int64_t id);

// notes.folder trimmed, else <Documents>/Quevra Voice/Notes.
stdfs::path notes_folder(std::string_view setting);
// <Documents>/Quevra Voice/Audio.
stdfs::path default_audio_folder();
// recordings.folder trimmed (else the default audio folder) joined with "Notes".
stdfs::path note_audio_folder(std::string_view recordings_folder);

bool is_note_audio_file(const stdfs::path& p);

struct AudioFile {
    stdfs::path path;
    uint64_t size = 0;
    struct timespec modified {};
};
std::vector<AudioFile> read_audio_dir(const stdfs::path& folder);

struct FolderStats {
    std::string folder;
    uint64_t count = 0;
    uint64_t bytes = 0;
    bool exists = false;
    std::string to_json() const;
};
FolderStats audio_folder_stats(const stdfs::path& folder);
// The meeting-audio folder's statistics for the given recordings.folder setting.
FolderStats audio_stats(std::string_view recordings_folder);

// Deletes the program audio files of finished notes last modified more than `keep_days` days
// ago (0 keeps them for ever) and announces each changed note through `ui` (when set).
void prune_old_audio(NotesCore& core, uint32_t keep_days, NotesUi* ui);

// Moves the folders of the given notes (style 1, finished) to the current naming style; answers
// the number of notes whose folder path changed.
uint64_t tidy_apply(NotesCore& core, const std::vector<int64_t>& ids, const files::Templates& templates, NotesUi* ui);

}  // namespace mondrel::notes
