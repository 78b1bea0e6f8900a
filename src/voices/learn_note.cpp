#include "voices/learn_note.hpp"

#include "core/log.hpp"
#include "notes/edit.hpp"
#include "notes/tracks/sources.hpp"
#include "voices/naming.hpp"
#include "voices/speaker_model.hpp"

namespace mondrel::voices {

namespace {
constexpr const char* kNotesTarget = "mondrel_lib::notes";
}

void learn_from_note(const std::filesystem::path& spool_root, int64_t note_id, const std::string& key,
                     const std::string& name, std::weak_ptr<notes::NotesCore> weak) {
    std::optional<notes::Note> note;
    {
        std::shared_ptr<notes::NotesCore> core = weak.lock();
        if (!core) return;
        note = notes::get_note(*core, note_id);
    }
    if (!note || note->imported) return;
    if (notes::speaker_left_out_whole(*note, key)) {
        log::info(kNotesTarget, "note " + std::to_string(note_id) + ": a speaker left out of the note isn't learned");
        return;
    }
    std::optional<std::vector<float>> samples = notes::load_note_audio(spool_root, *note);
    if (!samples) return;
    const std::vector<Span> spans = notes::speaker_spans(note->segments, key);

    const auto warn = [](const std::string& text) { log::warn(kNotesTarget, "voices: " + text); };
    Result<std::optional<model::Embedding>> embedded = [&]() -> Result<std::optional<model::Embedding>> {
        auto loaded = model::load();
        if (!loaded) return loaded.error();
        model::ModelPtr m = std::move(loaded).value();
        return model::embed(*m, *samples, spans);  // the handle is let go on the way out
    }();
    if (!embedded) return warn(embedded.error().message);
    if (!*embedded) return warn(kNotEnoughSpeech);
    auto learned = learn(name, (*embedded)->print, (*embedded)->seconds, true);
    if (!learned) warn(learned.error().message);
}

}  // namespace mondrel::voices
