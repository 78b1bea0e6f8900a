#pragma once
// Learning a person's voice from a finished note, after the user named one of its speakers: the
// body of the thread "qvr-voice-learn" that the speaker rename starts.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "notes/store.hpp"

namespace mondrel::voices {

// Learns `name`'s voice from the other side's audio of note `note_id` where speaker `key` talks
// alone (the note's spool audio under `spool_root`). Ends quietly when the notes core is gone,
// the note is missing or imported, or its audio can't be had; a speaker left out of the note is
// logged and not learned; failures are logged as "voices: {}". Nothing is answered.
void learn_from_note(const std::filesystem::path& spool_root, int64_t note_id, const std::string& key,
                     const std::string& name, std::weak_ptr<notes::NotesCore> core);

}  // namespace mondrel::voices
