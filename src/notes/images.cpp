#include "notes/images.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "notes/edit.hpp"
#include "notes/files.hpp"
#include "notes/store.hpp"

namespace mondrel::notes {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kTarget = "mondrel_lib::notes";
constexpr const char* kCouldNotSave = "Couldn't save the image: ";

int two_digits(std::string_view s, size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

// The clock time written in the stamp (its own offset) plus the offset, as "HHMM".
std::string clock_hhmm(std::string_view created_at, uint64_t offset_ms) {
    // Parsing checks the whole stamp; the wall-clock fields then sit at fixed places.
    if (!timefmt::parse_rfc3339_unix(created_at) || created_at.size() < 19) return "0000";
    uint64_t ms_of_day = (static_cast<uint64_t>(two_digits(created_at, 11)) * 3600 +
                          static_cast<uint64_t>(two_digits(created_at, 14)) * 60 +
                          static_cast<uint64_t>(two_digits(created_at, 17))) * 1000;
    if (created_at.size() > 19 && created_at[19] == '.') {
        uint64_t scale = 100;
        for (size_t i = 20; i < created_at.size() && created_at[i] >= '0' && created_at[i] <= '9' && scale; ++i) {
            ms_of_day += static_cast<uint64_t>(created_at[i] - '0') * scale;
            scale /= 10;
        }
    }
    const uint64_t minute_of_day = (ms_of_day + offset_ms) / 60000 % (24 * 60);
    char out[8];
    std::snprintf(out, sizeof out, "%02u%02u", static_cast<unsigned>(minute_of_day / 60),
                  static_cast<unsigned>(minute_of_day % 60));
    return out;
}

bool taken(const stdfs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// Writes a new file (never over an existing one) with the user's modes: the notes folder is theirs.
Status write_new_file(const stdfs::path& p, std::string_view bytes) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return Error(fs::os_error_text(errno));
    (void)::fchmod(fd, fs::for_user(0644));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            (void)::unlink(p.c_str());
            return Error(fs::os_error_text(e));
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) {
        int e = errno;
        (void)::unlink(p.c_str());
        return Error(fs::os_error_text(e));
    }
    return {};
}

void insert_in_order(std::vector<Image>& images, Image image) {
    // After those with the same offset.
    auto at = std::upper_bound(images.begin(), images.end(), image.offset_ms,
                               [](uint64_t off, const Image& i) { return off < i.offset_ms; });
    images.insert(at, std::move(image));
}

}  // namespace

std::string image_file_stem(std::string_view created_at, uint64_t offset_ms) {
    const uint64_t secs = offset_ms / 1000;
    char tail[48];
    std::snprintf(tail, sizeof tail, " at %llum%02us", static_cast<unsigned long long>(secs / 60),
                  static_cast<unsigned>(secs % 60));
    return clock_hhmm(created_at, offset_ms) + tail;
}

Result<std::string> add_image(NotesEngine& engine, int64_t id, std::string_view bytes, uint64_t offset_ms,
                              const std::string& source) {
    auto note = get_note(*engine.core, id);
    if (!note) return Error(kNoteNotFound);
    stdfs::path folder = note->folder;
    std::error_code ec;
    if (folder.empty() || !stdfs::is_directory(folder, ec)) {
        // A note whose folder isn't on disk gets it now, marked as the program's: an images
        // folder made first would make it look like the user's, and the note would move away.
        auto written = files::write_note_folder(*note, templates_of(engine.settings()), *engine.core->clock);
        if (!written) return std::move(written).error();
        folder = *written;
    }
    const stdfs::path dir = folder / "images";
    if ((ec = files::make_user_dirs(dir))) return Error(fs::os_error_text(ec.value()));

    const std::string stem = image_file_stem(note->created_at, offset_ms);
    std::string name = stem + ".png";
    for (int n = 2; taken(dir / name); ++n) name = stem + "-" + std::to_string(n) + ".png";
    const stdfs::path file = dir / name;
    if (auto w = write_new_file(file, bytes); !w) return Error(kCouldNotSave + w.error().message);
    log::info(kTarget, "note " + std::to_string(id) + ": image saved (" + std::to_string(bytes.size() / 1024) +
                           " KB, " + source + ")");

    // The one edit sequence: reload, list the image, mark it written when ready, rewrite the
    // folder, save and announce the change.
    EditResult r = edit_note(engine, id, [&](Note& n) { insert_in_order(n.images, Image{name, offset_ms, "", source}); });
    if (r && *r) return name;
    // A file the note doesn't list could never be served or removed with the note: it goes.
    (void)::unlink(file.c_str());
    std::string why = r ? std::string(kNoteNotFound) : r.error().message;
    if (constexpr std::string_view prefix = "Couldn't save the note: "; why.starts_with(prefix))
        why.erase(0, prefix.size());
    log::warn(kTarget, "note " + std::to_string(id) + ": image " + name + " removed, the note was not saved: " + why);
    return Error(kCouldNotSave + why);
}

}  // namespace mondrel::notes
