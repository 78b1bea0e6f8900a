#pragma once
// The notes engine as the rest of the program reaches it: the shared notes core plus the
// neighbours the note edits call (settings, UI sink, processing queue, voices, webhooks, the
// running recording). The application state holds one in its notes engine slot; commands take
// it from there. Every neighbour has a harmless default, so a partly built program still edits.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "net/http.hpp"
#include "notes/folders.hpp"
#include "notes/store.hpp"
#include "settings/settings.hpp"

namespace mondrel::notes {

// A job of the notes processing queue.
struct NoteJob {
    enum class Kind { Finish, RedoTranscript, RedoSummary };
    // The fields every job has first; the others are set by name.
    NoteJob(Kind kind = Kind::RedoSummary, int64_t note_id = 0, std::string template_id = {}, uint64_t generation = 0)
        : kind(kind), note_id(note_id), template_id(std::move(template_id)), generation(generation) {}
    Kind kind = Kind::RedoSummary;
    int64_t note_id = 0;
    std::string template_id;  // summary redos: the template to use (empty: the note's own)
    // Summary redos: the note's summary generation when queued; 0 for a redo that no later
    // change may call off.
    uint64_t generation = 0;
    // Transcript redos: the speech provider, its model (empty: its default) and speaker separation.
    std::string provider;
    std::string model;  // also the language model of a summary redo (empty: the settings' choice)
    bool diarize = true;
    // Summary redos: the language-model provider tried first (none: the settings' choice).
    std::optional<std::string> llm;
    // A summary asked for directly (a new summary, with the user's provider and model when
    // chosen; runs whatever the generation). Without it a summary job is the redo after leaving
    // out or including again, which runs only while `generation` is still the note's.
    bool asked = false;
    bool operator==(const NoteJob&) const = default;
};

class RecordingParts;  // notes/recording.hpp

// The known-voices store, as far as note edits use it.
class VoicesStore {
public:
    virtual ~VoicesStore() = default;
    // The voices.enabled setting.
    virtual bool enabled() = 0;
    // Whether the speaker model file is present.
    virtual bool model_present() = 0;
    // False while the store is still starting.
    virtual bool ready() = 0;
    // Today's date as the voice history shows it.
    virtual std::string today_label() = 0;
    // The person with this name (not case-sensitive); none on any failure.
    virtual std::optional<int64_t> find_person(const std::string& name) = 0;
    virtual Status add_event(int64_t person, const std::string& kind, const std::string& detail) = 0;
    // Learns the speaker's voice from the note's audio; runs on the caller's thread.
    virtual void learn_from_speaker(const std::string& key, const std::string& name, int64_t note_id,
                                    std::weak_ptr<NotesCore> core) = 0;
    // The names of the known people, in the store's order; empty on any failure.
    virtual std::vector<std::string> people_names() { return {}; }
};

struct NotesServices {
    // A copy of the whole settings record (taken under the settings read lock).
    std::function<settings::Settings()> settings;
    NotesUi* ui = nullptr;
    // Whether a language model is set up for summaries with the given settings.
    std::function<bool(const settings::Settings&)> summaries_available;
    std::function<void(NoteJob)> queue_note;
    // The processing queue `queue_note` sends into (make_job_queue); the notes worker takes the
    // jobs out of it (notes::make_job_queue). A job sent before the worker runs waits there.
    ChannelPtr<NoteJob> jobs;
    std::shared_ptr<VoicesStore> voices;
    // Rebuilds the waiting webhook deliveries of a note.
    std::function<void(int64_t)> refresh_outbox;
    // Starts a detached thread with this name (default: a real named thread).
    std::function<void(const std::string&, std::function<void()>)> spawn;
    // The same for a body that ends when its owner asks it to stop: it gets the owner's stop
    // token (default: the background owner's).
    std::function<void(const std::string&, std::function<void(std::stop_token)>)> spawn_stoppable;
    // The note of the running recording, if any, and its discard.
    std::function<std::optional<int64_t>()> recording_note_id;
    std::function<void()> discard_recording;
    // The capture, live transcript and other threads of a recording (none: the real ones).
    std::shared_ptr<RecordingParts> recording_parts;
    // Removes the program's files from a note's folder (default: files::remove_own_files).
    std::function<void(const Note&)> remove_note_files;
    // The notes-spool folder of the data folder.
    std::filesystem::path spool_root;
    // The network runtime and the HTTP client (the dictation engine's) for the notes' requests.
    net::Runtime* runtime = nullptr;
    net::Client http;
    // Titles of the open windows, for naming a meeting; none while nobody lists them.
    std::function<std::vector<std::string>()> window_titles;
    // Called by a note edit between its folder write and its save, with the note id: the moment
    // another writer may change the row (none: nothing runs there).
    std::function<void(int64_t)> before_save;
};

class NotesEngine {
public:
    NotesEngine(std::shared_ptr<NotesCore> core, NotesServices services)
        : core(std::move(core)), services(std::move(services)) {}

    std::shared_ptr<NotesCore> core;
    NotesServices services;

    settings::Settings settings() const;
    bool summaries_available(const settings::Settings& s) const;
    void spawn(const std::string& name, std::function<void()> body) const;
    void spawn_stoppable(const std::string& name, std::function<void(std::stop_token)> body) const;
};

// The template names the folder writer needs, from the settings.
files::Templates templates_of(const settings::Settings& s);

}  // namespace mondrel::notes
