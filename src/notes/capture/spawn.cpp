// Starting a recording's capture threads through the notes engine's spawner.
#include "notes/capture/capture.hpp"
#include "notes/engine.hpp"

namespace mondrel::notes::capture {

// The spawner takes a copyable body; the move-only pieces ride in a shared box that the body
// empties when it runs.
void spawn_writer(const NotesEngine& engine, WriterStart w) {
    auto box = std::make_shared<WriterStart>(std::move(w));
    engine.spawn("notes-writer", [box] {
        writer_thread(std::move(box->chunks), std::move(box->done), std::move(box->mic), std::move(box->them),
                      box->start, std::move(box->status));
    });
}

void spawn_audio(const NotesEngine& engine, AudioStart a) {
    auto box = std::make_shared<AudioStart>(std::move(a));
    engine.spawn("notes-audio", [box] {
        audio_thread(std::move(box->commands), std::move(box->chunks), std::move(box->report), std::move(box->mic),
                     std::move(box->them), box->start, std::move(box->status), std::move(box->opts));
    });
}

}  // namespace mondrel::notes::capture
