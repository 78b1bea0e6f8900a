#include "notes/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "platform/user_dirs.hpp"

namespace mondrel::notes::files {

namespace {

constexpr const char* kTarget = "mondrel_lib::notes::files";

int do_rename(const stdfs::path& from, const stdfs::path& to) { return ::rename(from.c_str(), to.c_str()); }

bool present_at(const stdfs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

Error io_error(int err, const stdfs::path& p, std::string_view what) {
    return fs::os_error(err, std::string(what) + " " + platform::display_path(p) + ": ");
}

// Flushes a folder's entry list to disk; failures are ignored (some file systems refuse).
void sync_dir(const stdfs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

Status create_dirs(const stdfs::path& dir) {
    if (std::error_code ec = make_user_dirs(dir)) return io_error(ec.value(), dir, "couldn't create");
    return {};
}

// One lock per note id for the writes of that note's folder.
std::shared_ptr<std::mutex> folder_lock(int64_t id) {
    static std::mutex m;
    static std::map<int64_t, std::weak_ptr<std::mutex>> locks;
    std::lock_guard g(m);
    auto& w = locks[id];
    auto sp = w.lock();
    if (!sp) {
        sp = std::make_shared<std::mutex>();
        w = sp;
    }
    // Forget entries nobody holds any more.
    for (auto it = locks.begin(); it != locks.end();) {
        if (it->second.expired()) it = locks.erase(it);
        else ++it;
    }
    return sp;
}

std::string date_part(const std::optional<LocalStamp>& t) {
    if (!t) return "0000-00-00";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t->year, t->month, t->day);
    return buf;
}

std::string time_part(const std::optional<LocalStamp>& t) {
    if (!t) return "0000";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d%02d", t->hour, t->minute);
    return buf;
}

std::string final_name(const stdfs::path& p) {
    auto n = p.filename();
    if (n.empty()) n = p.parent_path().filename();  // "a/b/" has the final component b
    return n.string();
}

bool first_lines_have(const stdfs::path& file, const std::string& wanted) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::string line;
    for (int i = 0; i < 12 && std::getline(in, line); ++i) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (text::trim(line) == wanted) return true;
    }
    return false;
}

}  // namespace

stdfs::path parent_folder(const stdfs::path& p) {
    return p.filename().empty() ? p.parent_path().parent_path() : p.parent_path();
}

std::string safe_file_name(std::string_view raw) {
    std::u32string cps = text::decode(raw);
    for (auto& c : cps) {
        if (c == U'"' || c == U'*' || c == U'/' || c == U':' || c == U'<' || c == U'>' || c == U'?' || c == U'\\' ||
            c == U'|' || c < 0x20 || (c >= 0x7f && c <= 0x9f))
            c = U' ';
    }
    std::string joined;
    for (const auto& w : text::split_whitespace(text::encode(cps))) {
        if (!joined.empty()) joined.push_back(' ');
        joined += w;
    }
    std::u32string out = text::decode(joined);
    if (out.size() > 80) out.resize(80);
    while (!out.empty() && (out.back() == U'.' || out.back() == U' ')) out.pop_back();
    if (out.empty()) return "Note";
    return text::encode(out);
}

std::string dated_title_name(std::string_view created_at, std::string_view title) {
    return date_part(parse_created_at(created_at)) + " " + safe_file_name(title);
}

std::vector<std::string> folder_name_candidates(const Note& note) {
    auto t = parse_created_at(note.created_at);
    std::string title = safe_file_name(note.title);
    if (note.folder_style >= 2) return {date_part(t) + " " + title, date_part(t) + " " + title + " " + time_part(t)};
    return {date_part(t) + " " + time_part(t) + " " + title};
}

bool same_folder_name(const stdfs::path& a, const stdfs::path& b) {
    if (a.native() == b.native()) return true;
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return S_ISDIR(sa.st_mode) && S_ISDIR(sb.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool folder_is_ours(const stdfs::path& folder, std::string_view created_at) {
    struct stat st {};
    if (::lstat((folder / std::string(kMarkerName)).c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode))
        return true;
    std::error_code ec;
    stdfs::directory_iterator it(folder, ec);
    if (ec) return false;
    if (it == stdfs::directory_iterator()) return true;
    return has_date_line(folder, created_at);
}

bool has_date_line(const stdfs::path& folder, std::string_view created_at) {
    std::string wanted = "date: " + std::string(created_at);
    return first_lines_have(folder / "summary.md", wanted) || first_lines_have(folder / "transcript.md", wanted);
}

std::string marker_text(int64_t note_id) {
    std::string out(kMarkerText);
    if (note_id != 0) out += "note: " + std::to_string(note_id) + "\r\n";
    return out;
}

std::optional<int64_t> marker_note_id(const stdfs::path& folder) {
    std::ifstream in(folder / std::string(kMarkerName), std::ios::binary);
    std::string line;
    for (int i = 0; i < 4 && std::getline(in, line); ++i) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!text::starts_with(line, "note: ")) continue;
        auto id = text::parse_decimal(std::string_view(line).substr(6), false, INT64_MAX);
        if (id && *id > 0) return static_cast<int64_t>(*id);
    }
    return std::nullopt;
}

std::vector<MarkedFolder> marked_folders(const stdfs::path& parent, std::string_view name_prefix) {
    std::vector<MarkedFolder> out;
    std::error_code ec;
    for (stdfs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const stdfs::path& p = it->path();
        if (!text::starts_with(p.filename().native(), name_prefix)) continue;
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (::lstat((p / std::string(kMarkerName)).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        out.push_back({p, marker_note_id(p)});
    }
    std::sort(out.begin(), out.end(), [](const MarkedFolder& a, const MarkedFolder& b) { return a.path < b.path; });
    return out;
}

std::optional<stdfs::path> find_marked_folder(const stdfs::path& parent, const Note& note, bool dated_only) {
    if (note.id == 0 || parent.empty()) return std::nullopt;
    std::string prefix = dated_only ? date_part(parse_created_at(note.created_at)) : std::string();
    for (const auto& m : marked_folders(parent, prefix)) {
        if (m.note_id == note.id && folder_shows_note(m.path, note.created_at)) return m.path;
    }
    return std::nullopt;
}

bool folder_shows_note(const stdfs::path& folder, std::string_view created_at) {
    // A marker outliving a database that was started afresh names an id of another note.
    if (!present_at(folder / "summary.md") && !present_at(folder / "transcript.md")) return true;
    return has_date_line(folder, created_at);
}

void test_kill_point(std::string_view step) {
    if (std::getenv("MONDREL_DATA_DIR") == nullptr) return;
    const char* wanted = std::getenv("MONDREL_TEST_KILL_STEP");
    if (wanted != nullptr && step == wanted) ::raise(SIGKILL);
}

stdfs::path free_folder_path(const stdfs::path& parent, const Note& note) {
    auto names = folder_name_candidates(note);
    for (const auto& n : names)
        if (!present_at(parent / n)) return parent / n;
    for (int k = 2;; ++k) {
        stdfs::path p = parent / (names.back() + " (" + std::to_string(k) + ")");
        if (!present_at(p)) return p;
    }
}

std::optional<std::string> rename_folder_for_title(const Note& note) {
    stdfs::path folder(note.folder);
    std::string present = final_name(folder);
    if (present.empty()) return std::nullopt;
    auto names = folder_name_candidates(note);
    for (const auto& n : names)
        if (present == n || present.rfind(n + " (", 0) == 0) return std::nullopt;
    stdfs::path parent = parent_folder(folder);
    if (parent.empty()) return std::nullopt;
    for (const auto& n : names)
        if (!present_at(parent / n)) return n;
    return names.back();
}

std::error_code make_user_dirs(const stdfs::path& dir) {
    std::error_code ec;
    std::vector<stdfs::path> made;
    for (stdfs::path p = dir; !p.empty() && !present_at(p); p = p.parent_path()) {
        made.push_back(p);
        if (p == p.parent_path()) break;
    }
    stdfs::create_directories(dir, ec);
    if (ec) return ec;
    // The notes folder is the user's own: new folders get the user's modes, not the program's.
    for (const auto& p : made) ::chmod(p.c_str(), fs::for_user(0777));
    for (const auto& p : made) sync_dir(p.parent_path());
    return {};
}

Status write_atomic(const stdfs::path& target, std::string_view bytes, Clock& clock) {
    stdfs::path tmp = target;
    tmp.replace_extension("md.part");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return io_error(errno, tmp, "couldn't write");
    (void)::fchmod(fd, fs::for_user(0644));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return io_error(e, tmp, "couldn't write");
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) {
        int e = errno;
        ::close(fd);
        return io_error(e, tmp, "couldn't write");
    }
    ::close(fd);
    test_kill_point("write " + target.filename().string());
    int last = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (do_rename(tmp, target) == 0) {
            sync_dir(target.parent_path());
            return {};
        }
        last = errno;
        clock.sleep_for(std::chrono::milliseconds(50));
    }
    ::unlink(tmp.c_str());
    return io_error(last, target, "couldn't replace");
}

Result<stdfs::path> write_note_folder(const Note& note, const Templates& templates, Clock& clock) {
    auto lock = folder_lock(note.id);
    std::lock_guard hold(*lock);

    stdfs::path current(note.folder);
    // A folder renamed by a write whose save never came (a crash, or another writer that saved
    // first) is still this note's: its marker names the note.
    if (!current.empty() && !present_at(current)) {
        if (auto found = find_marked_folder(parent_folder(current), note, true)) current = *found;
    }
    if (present_at(current) && !folder_is_ours(current, note.created_at)) {
        log::warn(kTarget, "a note folder isn't Quevra Voice's; the note gets a new one");
        stdfs::path parent = parent_folder(current);
        if (parent.empty() || parent == current)
            return Error("The note's folder " + platform::display_path(current) +
                         " isn't Quevra Voice's and has no parent folder to make a new one in");
        current = free_folder_path(parent, note);
    }
    if (current.empty()) return Error("The note has no folder");
    TRY_OK(create_dirs(current));

    stdfs::path marker = current / std::string(kMarkerName);
    const std::string marker_bytes = marker_text(note.id);
    struct stat st {};
    if (::lstat(marker.c_str(), &st) != 0) {
        int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno != EEXIST) return io_error(errno, marker, "couldn't create");
        } else {
            (void)::fchmod(fd, fs::for_user(0644));
            ssize_t n = ::write(fd, marker_bytes.data(), marker_bytes.size());
            int e = errno;
            bool ok = n == static_cast<ssize_t>(marker_bytes.size()) && ::fsync(fd) == 0;
            ::close(fd);
            if (!ok) return io_error(n < 0 ? e : EIO, marker, "couldn't write");
            sync_dir(current);
        }
    } else if (S_ISREG(st.st_mode) && note.id != 0 && marker_note_id(current) != note.id) {
        // A marker from before markers named their note (or naming another one) gets this note's id
        // before the folder can move.
        TRY_OK(write_atomic(marker, marker_bytes, clock));
    }

    Note probe = note;
    probe.folder = platform::display_path(current);
    if (auto name = rename_folder_for_title(probe)) {
        stdfs::path parent = current.parent_path();
        stdfs::path target = parent / *name;
        bool same = same_folder_name(current, target) && final_name(current) == final_name(target);
        if (!same) {
            for (int k = 2; present_at(target) && !same_folder_name(current, target); ++k)
                target = parent / (*name + " (" + std::to_string(k) + ")");
            test_kill_point("rename folder");
            for (int attempt = 0; attempt < 30; ++attempt) {
                if (do_rename(current, target) == 0) {
                    sync_dir(parent);
                    current = target;
                    test_kill_point("renamed folder");
                    break;
                }
                if (!present_at(current)) break;
                if (attempt == 29) {
                    log::warn(kTarget, "note folder rename deferred (in use)");
                    break;
                }
                clock.sleep_for(std::chrono::milliseconds(50));
            }
        }
    }

    // Ticks a user set in summary.md with an editor survive the rewrite; the rest of the file is
    // the app's rendering again.
    std::string summary = render_summary(note, templates);
    if (auto on_disk = fs::read_file(current / "summary.md")) summary = keep_ticks(summary, *on_disk, note.action_items);
    (void)::rmdir((current / "summary.md").c_str());  // an empty folder in the file's place goes
    TRY_OK(write_atomic(current / "summary.md", summary, clock));

    stdfs::path original_dir = current / ".original";
    bool has_original = std::any_of(note.segments.begin(), note.segments.end(),
                                    [](const Segment& s) { return s.original.has_value(); });
    if (has_original) {
        TRY_OK(create_dirs(original_dir));
        if (auto s = write_atomic(original_dir / "transcript.md", render_original_transcript(note, templates), clock); !s)
            return std::move(s).error();
    } else if (present_at(original_dir / "transcript.md")) {
        ::unlink((original_dir / "transcript.md").c_str());
        ::rmdir(original_dir.c_str());
    }

    if (auto s = write_atomic(current / "transcript.md", render_transcript(note, templates), clock); !s)
        return std::move(s).error();

    if (auto notes_md = render_notes(note)) {
        TRY_OK(write_atomic(current / "notes.md", *notes_md, clock));
    } else {
        ::unlink((current / "notes.md").c_str());
    }
    return current;
}

// ---------------------------------------------------------------- removing

bool plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

void remove_own_files(const Note& note) {
    if (note.folder.empty()) return;
    stdfs::path folder(note.folder);
    std::error_code ec;
    if (!stdfs::is_directory(stdfs::symlink_status(folder, ec))) return;
    if (!folder_is_ours(folder, note.created_at)) return;
    for (const char* f : {"summary.md", "transcript.md", "notes.md"}) (void)::unlink((folder / f).c_str());
    for (const auto& img : note.images)
        if (plain_file_name(img.file)) (void)::unlink((folder / "images" / img.file).c_str());
    (void)::unlink((folder / ".original" / "transcript.md").c_str());
    (void)::rmdir((folder / "images").c_str());
    (void)::rmdir((folder / ".original").c_str());
    (void)::unlink((folder / std::string(kMarkerName)).c_str());
    (void)::rmdir(folder.c_str());  // stays while it holds files of the user's
}

}  // namespace mondrel::notes::files
