#pragma once
// The running program's engines behind their ports: the engines and the system (settings side
// effects, background loops, search, insertion) and the local speech engine.
#include <functional>
#include <memory>

#include "commands/dispatcher.hpp"
#include "core/thread.hpp"
#include "history/history.hpp"
#include "ports/ports.hpp"

namespace mondrel::state {
class AppState;
}
namespace mondrel::shell {
class Events;
}
namespace mondrel::notes {
class NotesEngine;
}

namespace mondrel::lib {

struct Wiring {
    state::AppState* state = nullptr;
    shell::Events* events = nullptr;
    // history.db of the dictation engine (null while it is still starting).
    std::function<history::Shared*()> history;
};

// The engines of the running program, once the state exists. The background loops and the
// warm-up reach the other ports through `ports`.
class AppEngines final : public ports::EnginesPort {
public:
    AppEngines(const Wiring& wiring, const ports::Ports& ports) : w_(wiring), ports_(ports) {}
    std::optional<settings::Settings> settings() override;
    void emit(const std::string& name, const json::Json& payload) override;
    void milestone(const std::string& name) override;
    void poke_search() override;
    void index_thread() override;
    void title_ticker(std::stop_token stop) override;
    void cleanup_thread(std::stop_token stop) override;
    void set_autostart(bool enabled) override;
    void reregister_hotkeys(const settings::Settings& now) override;
    std::function<void()> notes_audio_pass() override;
    void dictation_cleanup(const settings::Recordings& recordings) override;
    void configure_mic(const std::optional<std::string>& device, bool keep_ready) override;
    void insert_text(const std::string& text, const settings::Settings& snapshot) override;

private:
    Wiring w_;
    const ports::Ports& ports_;
};

// The local speech engine and the process-wide graphics-card choice.
class LocalSpeech final : public ports::LocalSpeechPort {
public:
    explicit LocalSpeech(const ports::Ports& ports) : ports_(ports) {}
    void set_card(std::optional<local::gpu::CardChoice> card) override;
    void set_enabled(bool allowed) override;
    void drop_card_engines() override;
    bool model_known(const std::string& model_id) override;
    // The model load runs on a thread of the program's owner, which waits for it at the end.
    void warm_up(const std::string& model_id, const std::optional<std::string>& language) override;

private:
    const ports::Ports& ports_;
};

// The notes worker's threads on the program's thread owner; a thread that does not start ends
// the start-up.
class NotesWorker final : public ports::NotesWorkerPort {
public:
    explicit NotesWorker(OwnedThreads& threads) : threads_(threads) {}
    void notes_worker_start(std::shared_ptr<notes::NotesEngine> engine) override;

private:
    OwnedThreads& threads_;
};

// The meeting recorder over the notes engine; before the core start nothing records.
class AppRecording final : public ports::RecordingPort {
public:
    // The record key's action on the caller's thread (the key forwarder and the tray start one
    // per press); it may wait for the capture to start or the writer to finish.
    void record_key() override;
    std::optional<int64_t> recording_note_id() override;
    ports::RecordingState recording_state() override;
};

// The titles of the visible top-level windows on the X server (none without one).
class WindowTitles final : public ports::WindowTitlesPort {
public:
    std::vector<std::string> window_titles() override;
};

// The settings-change hook of the command layer, bound to the program's ports.
std::function<void(const settings::Settings&, const settings::Settings&)> settings_applier(
    std::shared_ptr<const ports::Ports> ports);
// Fills the command layer's settings-change hook.
void install_settings_applier(commands::Env& env, std::shared_ptr<const ports::Ports> ports);

// Runs the notes-audio retention pass once with the engine's own settings, then lets go of it.
void run_notes_audio_pass(std::shared_ptr<notes::NotesEngine> engine);

}  // namespace mondrel::lib
