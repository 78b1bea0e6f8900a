#include "notes/export/export.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <vector>

#include "audio/mf.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "notes/markdown.hpp"
#include "notes/store.hpp"

namespace mondrel::notes::exports {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kNotAvailable = "That format isn't available for this";
constexpr std::string_view kNotText = "Not a text format";

constexpr std::string_view kPartNames[] = {"summary", "transcript", "audio"};
constexpr std::string_view kPartLogNames[] = {"Summary", "Transcript", "Audio"};
constexpr std::string_view kFormatNames[] = {"md", "txt", "vtt", "srt", "pdf", "docx", "html", "opus", "mp3", "m4a"};
constexpr std::string_view kFormatLogNames[] = {"Md", "Txt", "Vtt", "Srt", "Pdf", "Docx", "Html", "Opus", "Mp3", "M4a"};

Error fail(std::string_view sentence) { return Error(std::string(sentence)); }

// A text of one subtitle cue on one line: every run of line breaks becomes one blank (a blank
// line would end the cue, a single break would split it).
std::string one_line(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool in_break = false;
    for (char c : s) {
        if (c == '\n' || c == '\r') {
            if (!in_break) out.push_back(' ');
            in_break = true;
            continue;
        }
        in_break = false;
        out.push_back(c);
    }
    return out;
}

std::string vtt_escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out.push_back(c);
    }
    return out;
}

std::string cue_time(uint64_t ms, char sep) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu%c%03llu", static_cast<unsigned long long>(ms / 3'600'000),
                  static_cast<unsigned long long>(ms / 60'000 % 60), static_cast<unsigned long long>(ms / 1000 % 60), sep,
                  static_cast<unsigned long long>(ms % 1000));
    return buf;
}

std::string caption_of(const Image& image) {
    std::string caption = text::trim(image.caption);
    return caption.empty() ? image.source : caption;
}

std::string plain_line_with(std::string_view line, const Regex& image, const Regex& link) {
    // Each pattern replaced by one of its groups, left to right.
    auto replace = [](std::string_view subject, const Regex& re, auto&& with) {
        std::string out;
        size_t at = 0;
        while (at <= subject.size()) {
            auto m = re.match(subject, at);
            if (!m || m->end == m->start) break;
            out.append(subject.substr(at, m->start - at));
            out += with(*m);
            at = m->end;
        }
        if (at < subject.size()) out.append(subject.substr(at));
        return out;
    };
    std::string s = replace(line, image, [](const Regex::Match& m) {
        std::string alt = "[";
        return alt.append(m[1]).append("]");
    });
    s = replace(s, link, [](const Regex::Match& m) { return std::string(m[1]); });

    const size_t lead_end = s.find_first_not_of(" \t");
    const std::string lead = s.substr(0, lead_end == std::string::npos ? s.size() : lead_end);
    std::string rest = s.substr(lead.size());
    rest.erase(0, rest.find_first_not_of('#') == std::string::npos ? rest.size() : rest.find_first_not_of('#'));
    rest.erase(0, rest.find_first_not_of(" \t") == std::string::npos ? rest.size() : rest.find_first_not_of(" \t"));
    if (text::starts_with(rest, "- [ ] ") || text::starts_with(rest, "- [x] ")) rest = "- " + rest.substr(6);
    return lead + without_bold_marks(rest);
}

const char* kImagePattern = R"(!\[([^\]]*)\]\([^)]*\))";
const char* kLinkPattern = R"(\[([^\]]+)\]\([^)]*\))";

// Removes a .part this export made; a folder of that name is someone else's and stays.
void drop_part(const stdfs::path& part) {
    std::error_code ec;
    if (stdfs::is_regular_file(stdfs::symlink_status(part, ec))) stdfs::remove(part, ec);
}

stdfs::path part_path(const stdfs::path& target) {
    stdfs::path p = target;
    p += ".part";
    return p;
}

// Renames a complete .part over the target; on failure the .part goes and the target stays.
Status settle(const stdfs::path& part, const stdfs::path& target, Status written) {
    if (!written) {
        drop_part(part);
        return written;
    }
    if (::rename(part.c_str(), target.c_str()) != 0) {
        const int e = errno;
        drop_part(part);
        return Error("Couldn't write the file: " + fs::os_error_text(e));
    }
    return {};
}

Status copy_audio(const stdfs::path& from, const stdfs::path& target) {
    const stdfs::path part = part_path(target);
    std::error_code ec;
    stdfs::copy_file(from, part, stdfs::copy_options::overwrite_existing, ec);
    if (ec) return settle(part, target, Error(ec.message()));
    return settle(part, target, {});
}

Status write_text(const stdfs::path& target, std::string_view text) {
    auto st = fs::write_atomic_via(target, part_path(target), text);
    if (!st) return Error("Couldn't write the file: " + st.error().message);
    return {};
}

}  // namespace

std::optional<ExportPart> part_from_name(std::string_view name) {
    for (size_t i = 0; i < std::size(kPartNames); ++i)
        if (kPartNames[i] == name) return static_cast<ExportPart>(i);
    return std::nullopt;
}

std::optional<ExportFormat> format_from_name(std::string_view name) {
    for (size_t i = 0; i < std::size(kFormatNames); ++i)
        if (kFormatNames[i] == name) return static_cast<ExportFormat>(i);
    return std::nullopt;
}

std::string_view log_name(ExportPart part) { return kPartLogNames[static_cast<size_t>(part)]; }
std::string_view log_name(ExportFormat format) { return kFormatLogNames[static_cast<size_t>(format)]; }

bool available(ExportPart part, ExportFormat f) {
    using F = ExportFormat;
    switch (part) {
    case ExportPart::Summary:
        return f == F::Md || f == F::Txt || f == F::Pdf || f == F::Docx || f == F::Html;
    case ExportPart::Transcript:
        return f == F::Md || f == F::Txt || f == F::Vtt || f == F::Srt || f == F::Pdf || f == F::Docx;
    case ExportPart::Audio:
        return f == F::Opus || f == F::Mp3 || f == F::M4a;
    }
    return false;
}

Options options_from_json(const json::Json& v) {
    Options o;
    if (!v.is_object()) return o;
    auto flag = [&](const char* key, bool& field) {
        auto it = v.find(key);
        if (it != v.end() && it->is_boolean()) field = it->get<bool>();
    };
    flag("title", o.title);
    flag("images", o.images);
    flag("summary", o.summary);
    flag("actions", o.actions);
    flag("decisions", o.decisions);
    flag("notes", o.notes);
    flag("transcript", o.transcript);
    return o;
}

std::string moment(uint64_t ms) { return files::clock_text(ms); }

std::string header(const Note& note, const Options& options, TextForm form) {
    if (!options.title) return {};
    return (form == TextForm::Markdown ? "# " : "") + note.title + "\n" + files::meta_line(note) + "\n\n";
}

std::string image_url(std::string_view note_folder, std::string_view file) {
    std::string path = (stdfs::path(note_folder) / "images" / stdfs::path(file)).string();
    std::replace(path.begin(), path.end(), '\\', '/');
    const std::string escaped = files::url_escape(path);
    std::string url = text::starts_with(escaped, "/") ? "file://" : "file:///";
    // Every "%3A" back to ":" (a drive's colon).
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped.compare(i, 3, "%3A") == 0) {
            url.push_back(':');
            i += 2;
        } else {
            url.push_back(escaped[i]);
        }
    }
    return url;
}

std::string summary_markdown(const Note& note, const Options& options) {
    std::string out = header(note, options, TextForm::Markdown);
    const std::string body = note.summary ? apply_names_to_text(*note.summary, note.summary_names, note) : "";
    out += text::trim(body) + "\n";
    if (options.images && !note.images.empty()) {
        out += "\n## Images\n\n";
        for (const auto& img : note.images) {
            const std::string t = moment(img.offset_ms), c = caption_of(img);
            out += "- " + t + " " + c + "\n\n  ![" + t + " " + c + "](" + image_url(note.folder, img.file) + ")\n";
        }
    }
    return out;
}

std::string transcript_text(const Note& note, const Options& options, TextForm form) {
    struct Entry {
        uint64_t time;
        int kind;  // image 0 before line 1 at the same moment
        std::string text;
    };
    std::vector<Entry> entries;
    entries.reserve(note.segments.size() + note.images.size());
    const SpeakerLabels labels(note.speakers);
    for (const auto& s : note.segments) {
        std::string line = "[";
        line.append(moment(s.start_ms)).append("] ").append(labels.of(s.speaker)).append(": ");
        entries.push_back({s.start_ms, 1, line.append(text::trim(s.text))});
    }
    if (options.images)
        for (const auto& img : note.images) {
            const std::string t = moment(img.offset_ms), c = caption_of(img);
            entries.push_back({img.offset_ms, 0,
                               form == TextForm::Markdown ? "\n![" + t + " " + c + "](" + image_url(note.folder, img.file) + ")\n"
                                                          : "[" + t + "] (image: " + c + ")"});
        }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.time != b.time ? a.time < b.time : a.kind < b.kind; });
    std::string out = header(note, options, form);
    for (const auto& e : entries) out += e.text + "\n";
    return out;
}

std::string subtitles(const Note& note, SubtitleForm form) {
    const bool vtt = form == SubtitleForm::WebVtt;
    std::string out = vtt ? "WEBVTT\n\n" : "";
    uint64_t n = 0;
    const SpeakerLabels labels(note.speakers);
    for (const auto& s : note.segments) {
        const uint64_t end = std::max(s.end_ms, s.start_ms + 500);
        const std::string times = cue_time(s.start_ms, vtt ? '.' : ',') + " --> " + cue_time(end, vtt ? '.' : ',');
        std::string label = one_line(labels.of(s.speaker));
        const std::string said = one_line(text::trim(s.text));
        if (vtt) {
            label.erase(std::remove(label.begin(), label.end(), '>'), label.end());
            // The voice's name ends at the first ">"; the rest of it is read as written.
            out += times + "\n<v " + label + ">" + vtt_escape(said) + "\n\n";
        } else {
            out += std::to_string(++n) + "\n" + times + "\n" + label + ": " + said + "\n\n";
        }
    }
    return out;
}

std::string without_bold_marks(std::string_view text) {
    // One pass: a pair taken out never makes a new pair with the star before it, since that star
    // and the pair's first would have been the first pair.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '*') ++i;
        else out.push_back(text[i]);
    }
    return out;
}

std::string plain_line(std::string_view line) {
    const Regex image(kImagePattern), link(kLinkPattern);
    return plain_line_with(line, image, link);
}

std::string strip_regexes(std::string_view markdown) {
    const Regex image(kImagePattern), link(kLinkPattern);
    std::string out;
    size_t start = 0;
    bool first = true;
    while (start <= markdown.size()) {
        size_t nl = markdown.find('\n', start);
        std::string_view line = markdown.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A final "\n" ends the last line; it does not open an empty one.
        if (nl == std::string_view::npos && start == markdown.size() && !first) break;
        if (!first) out += "\n";
        out += plain_line_with(line, image, link);
        first = false;
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

Result<std::string> render_text(const Note& note, ExportPart part, ExportFormat format, const Options& options) {
    using F = ExportFormat;
    switch (part) {
    case ExportPart::Summary:
        if (format == F::Md) return summary_markdown(note, options);
        if (format == F::Txt) {
            Options no_images = options;
            no_images.images = false;
            return strip_regexes(summary_markdown(note, no_images));
        }
        if (format == F::Pdf || format == F::Docx || format == F::Html) return fail(kNotText);
        return fail(kNotAvailable);
    case ExportPart::Transcript:
        if (format == F::Md) return transcript_text(note, options, TextForm::Markdown);
        if (format == F::Txt) return transcript_text(note, options, TextForm::Plain);
        if (format == F::Vtt) return subtitles(note, SubtitleForm::WebVtt);
        if (format == F::Srt) return subtitles(note, SubtitleForm::Srt);
        if (format == F::Pdf || format == F::Docx) return fail(kNotText);
        return fail(kNotAvailable);
    case ExportPart::Audio:
        if (format == F::Opus || format == F::Mp3 || format == F::M4a) return fail(kNotText);
        return fail(kNotAvailable);
    }
    return fail(kNotAvailable);
}

Status convert_audio(const stdfs::path& audio, const stdfs::path& target, bool m4a, platform::AudioWriters& writers) {
    return audio::mf::export_file(audio, target, m4a ? platform::AudioContainer::M4a : platform::AudioContainer::Mp3,
                                  writers);
}

Status run(NotesCore& core, int64_t note_id, ExportPart part, ExportFormat format, const Options& options,
           const stdfs::path& target, platform::AudioWriters& writers) {
    const auto started = std::chrono::steady_clock::now();
    auto note = get_note(core, note_id);
    if (!note) return fail("Note not found");
    if (!available(part, format)) return fail(kNotAvailable);

    Status outcome;
    using F = ExportFormat;
    if (format == F::Opus || format == F::Mp3 || format == F::M4a) {
        std::error_code ec;
        if (!note->audio_path || !stdfs::is_regular_file(*note->audio_path, ec)) return fail("The audio was removed");
        if (format == F::Opus) {
            outcome = copy_audio(*note->audio_path, target);
        } else {
            const stdfs::path part_file = part_path(target);
            outcome = settle(part_file, target, convert_audio(*note->audio_path, part_file, format == F::M4a, writers));
        }
    } else if (format == F::Pdf) {
        outcome = fail("PDF is printed by the window");
    } else {
        auto text = render_text(*note, part, format, options);
        if (!text) return text.error();
        outcome = write_text(target, *text);
    }

    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    log::info("mondrel_lib::notes", "note " + std::to_string(note_id) + ": export " + std::string(log_name(part)) + " " +
                                        std::string(log_name(format)) + " " + (outcome ? "ok" : "failed") + " in " +
                                        std::to_string(ms) + " ms");
    return outcome;
}

}  // namespace mondrel::notes::exports
