// Starts one meeting recording in the data folder given as its argument (the capture reads the
// test feed of MONDREL_FAKE_NOTES), prints the note id on a line of its own and waits to be
// killed.
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "notes/db.hpp"
#include "notes/engine.hpp"
#include "notes/recording.hpp"

using namespace mondrel;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path data = argv[1];
    auto db = notes::open_notes_db(data / "notes.db");
    if (!db) return 3;
    auto core = std::make_shared<notes::NotesCore>(std::move(*db));
    settings::Settings s = settings::Settings::defaults();
    s.notes.folder = (data / "Notes").string();
    s.notes.live_transcript = false;
    notes::NotesServices services;
    services.settings = [s] { return s; };
    services.spool_root = data / "notes-spool";
    notes::NotesEngine engine(core, std::move(services));
    auto g = core->recording.lock();
    auto started = notes::start_recording(engine, **g, std::nullopt);
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 1;
    }
    std::printf("%lld\n", static_cast<long long>(started->note_id));
    std::fflush(stdout);
    g.reset();
    for (;;) pause();
}
