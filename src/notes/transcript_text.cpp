#include "notes/transcript_text.hpp"

#include "core/text.hpp"
#include "notes/markdown.hpp"

namespace mondrel::notes {

std::string transcript_text(const Note& note) {
    std::string out;
    const SpeakerLabels labels(note.speakers);
    for (size_t i = 0; i < note.segments.size(); ++i) {
        const auto& s = note.segments[i];
        if (i) out += '\n';
        out += '[';
        out += files::clock_text(s.start_ms);
        out += "] ";
        out += labels.of(s.speaker);
        out += ": ";
        out += text::trim(s.text);
    }
    return out;
}

}  // namespace mondrel::notes
