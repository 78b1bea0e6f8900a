#include "core/fs.hpp"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace mondrel::fs {

std::string os_error_text(int err) {
    char buf[256];
    const char* msg = strerror_r(err, buf, sizeof buf);
    return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

Error os_error(int err, std::string_view prefix) { return Error(std::string(prefix) + os_error_text(err)); }

namespace {
Result<std::string, ReadError> read_whole(const stdfs::path& p, int extra_flags, uint64_t max_bytes) {
    const ReadError too_large{EFBIG, "larger than " + std::to_string(max_bytes) + " bytes"};
    // Not blocking on the open: a named pipe must not stop the reader before it can refuse it.
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extra_flags);
    if (fd < 0) return ReadError{errno, os_error_text(errno)};
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return ReadError{e, os_error_text(e)};
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return ReadError{EISDIR, os_error_text(EISDIR)};
    }
    // A device or a pipe has no end to read up to (/dev/zero, say).
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadError{EINVAL, "not a regular file"};
    }
    // The size is checked before a byte is read, and again as the file is read (it may grow).
    if (static_cast<uint64_t>(st.st_size) > max_bytes) {
        ::close(fd);
        return too_large;
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return ReadError{e, os_error_text(e)};
        }
        if (n == 0) break;
        if (out.size() + static_cast<uint64_t>(n) > max_bytes) {
            ::close(fd);
            return too_large;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}
}  // namespace

Result<std::string, ReadError> read_file(const stdfs::path& p) { return read_whole(p, 0, UINT64_MAX); }

Result<std::string, ReadError> read_file_nofollow(const stdfs::path& p) {
    return read_whole(p, O_NOFOLLOW, UINT64_MAX);
}

Result<std::string, ReadError> read_file_at_most(const stdfs::path& p, uint64_t max_bytes) {
    return read_whole(p, 0, max_bytes);
}

namespace {
Status write_all(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

// The file-creation mask the process started with; set by use_private_modes.
std::atomic<mode_t> g_user_umask{0022};

void sync_dir(const stdfs::path& dir) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}
// Renames a file already flushed to disk, then flushes the folder so the new name survives a crash.
Status rename_synced(const stdfs::path& from, const stdfs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return os_error(errno);
    sync_dir(to.parent_path());
    return {};
}
}  // namespace

Result<stdfs::path> move_to_free_name(const stdfs::path& from, const stdfs::path& wanted) {
    const std::string stem = wanted.stem().string();
    const std::string ext = wanted.extension().string();
    // A name taken by another file is never replaced: two files finished within the same
    // second would otherwise leave one note naming the other's audio.
    constexpr int kMaxTries = 10000;
    for (int n = 1; n <= kMaxTries; ++n) {
        const stdfs::path to = n == 1 ? wanted : wanted.parent_path() / (stem + "-" + std::to_string(n) + ext);
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
        int e = errno;
        if (e == EINVAL || e == ENOSYS) {
            // A file system without the flag: a hard link refuses a taken name just the same.
            if (::link(from.c_str(), to.c_str()) == 0) {
                ::unlink(from.c_str());
                return to;
            }
            e = errno;
        }
        if (e != EEXIST) return os_error(e);
    }
    return os_error(EEXIST);
}

Status write_file(const stdfs::path& p, std::string_view bytes) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return os_error(errno);
    Status s = write_all(fd, bytes);
    if (::close(fd) != 0 && s.ok()) return os_error(errno);
    return s;
}

Status write_atomic_via(const stdfs::path& target, const stdfs::path& tmp, std::string_view bytes) {
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return os_error(errno);
    Status s = write_all(fd, bytes);
    if (s.ok() && ::fsync(fd) != 0) s = os_error(errno);
    if (::close(fd) != 0 && s.ok()) s = os_error(errno);
    if (!s.ok()) {
        ::unlink(tmp.c_str());
        return s;
    }
    if (auto r = rename_synced(tmp, target); !r) {
        ::unlink(tmp.c_str());
        return r;
    }
    return {};
}

Status replace_durably(const stdfs::path& from, const stdfs::path& to) {
    int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    Status s;
    if (::fsync(fd) != 0) s = os_error(errno);
    ::close(fd);
    if (!s.ok()) return s;
    return rename_synced(from, to);
}

Status write_atomic(const stdfs::path& target, std::string_view bytes, std::string_view tmp_suffix) {
    stdfs::path tmp = target;
    tmp += std::string(tmp_suffix);
    return write_atomic_via(target, tmp, bytes);
}

void use_private_modes() {
    const mode_t old = ::umask(077);
    // Only the first call sees the user's own mask.
    static std::once_flag first;
    std::call_once(first, [old] { g_user_umask = old; });
}

mode_t user_umask() { return g_user_umask.load(); }

std::optional<mode_t> narrow_to_owner(const stdfs::path& dir) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 077) == 0) return std::nullopt;
    if (::chmod(dir.c_str(), st.st_mode & 0700) != 0) return std::nullopt;
    return st.st_mode & 07777;
}

bool is_within(const stdfs::path& root, const stdfs::path& candidate) {
    auto r = stdfs::absolute(root).lexically_normal();
    auto c = stdfs::absolute(candidate).lexically_normal();
    auto rel = c.lexically_relative(r);
    if (rel.empty() || rel == ".") return false;
    auto first = *rel.begin();
    return first != ".." && !rel.is_absolute();
}

namespace {
std::mutex& run_files_mutex() {
    static std::mutex m;
    return m;
}
std::vector<stdfs::path>& run_files() {
    static auto* files = new std::vector<stdfs::path>;  // still there for the last thread out
    return *files;
}
}  // namespace

void remove_at_exit(const stdfs::path& p) {
    std::lock_guard lk(run_files_mutex());
    run_files().push_back(p);
}

void remove_run_files() {
    std::lock_guard lk(run_files_mutex());
    for (const auto& p : run_files()) ::unlink(p.c_str());
    run_files().clear();
}

}  // namespace mondrel::fs
