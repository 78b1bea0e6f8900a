#include "recordings/move.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/thread.hpp"
#include "notes/folders.hpp"

namespace mondrel::recordings {

namespace {

namespace stdfs = std::filesystem;
constexpr const char* kTarget = "mondrel_lib::commands";

struct Moved {
    stdfs::path from;
    stdfs::path to;
};

// The path written the one way: "." and ".." folded, no trailing separator.
std::string normal(const stdfs::path& p) {
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

constexpr const char* kStopped = "stopped";

// Copies one recording into a destination that must not exist yet. Returns the reason of a
// failure (kStopped for a stop asked meanwhile); the destination is gone again when the copy
// failed after making it.
std::optional<std::string> copy_one(const notes::AudioFile& file, const stdfs::path& dest, const std::stop_token& stop) {
    Fd in{::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (in.fd < 0) return fs::os_error_text(errno);
    Fd out{::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644)};
    if (out.fd < 0) {
        if (errno == EEXIST) return dest.string() + " is already there";
        return fs::os_error_text(errno);
    }
    uint64_t copied = 0;
    std::vector<char> buf(64 * 1024);
    std::optional<std::string> failure;
    for (;;) {
        if (stop.stop_requested()) {
            failure = kStopped;
            break;
        }
        const ssize_t got = ::read(in.fd, buf.data(), buf.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            failure = fs::os_error_text(errno);
            break;
        }
        if (got == 0) break;
        ssize_t off = 0;
        while (off < got) {
            const ssize_t put = ::write(out.fd, buf.data() + off, static_cast<size_t>(got - off));
            if (put < 0) {
                if (errno == EINTR) continue;
                failure = fs::os_error_text(errno);
                break;
            }
            off += put;
        }
        if (failure) break;
        copied += static_cast<uint64_t>(got);
    }
    if (!failure && ::close(std::exchange(out.fd, -1)) != 0) failure = fs::os_error_text(errno);
    if (!failure && copied != file.size) failure = "copy was short";
    if (failure) {
        std::error_code ec;
        stdfs::remove(dest, ec);
    }
    return failure;
}

// Points every row of a moved recording at its copy, all or nothing.
std::optional<std::string> rewrite_history(history::Shared* shared, const std::vector<Moved>& moved) {
    if (!shared || moved.empty()) return std::nullopt;
    auto g = shared->lock();
    if (!g) return std::string("history lock: ") + kPoisonedText;
    if (!**g) return std::nullopt;
    sql::Db& db = ***g;
    if (auto b = db.begin(); !b) return b.error().message;
    for (const Moved& m : moved) {
        auto r = db.run("UPDATE dictations SET audio_path = ?2 WHERE audio_path = ?1",
                        {sql::Value(m.from.string()), sql::Value(m.to.string())});
        if (!r) {
            db.rollback();
            return r.error().message;
        }
    }
    if (auto c = db.commit(); !c) {
        db.rollback();
        return c.error().message;
    }
    return std::nullopt;
}

}  // namespace

json::OJson progress_json(const MoveProgress& p) {
    json::OJson o = json::OJson::object();
    o["done"] = p.done;
    o["total"] = p.total;
    o["finished"] = p.finished;
    o["error"] = p.error ? json::OJson(*p.error) : json::OJson(nullptr);
    return o;
}

void move_folder(const stdfs::path& from, const stdfs::path& to, const std::string& new_text, const MoveHooks& hooks,
                 std::stop_token stop) {
    auto emit = [&](MoveProgress p) {
        if (hooks.emit && !stop.stop_requested()) hooks.emit(p);
    };
    auto fail = [&](const std::string& message) {
        log::warn(kTarget, "moving recordings failed; kept the old folder: " + message);
        emit({0, 0, true, message});
    };

    std::vector<Moved> moved;
    if (normal(from) != normal(to)) {
        std::error_code ec;
        stdfs::create_directories(to, ec);
        if (ec) return fail("Couldn't create the folder: " + fs::os_error_text(ec.value()));

        const std::vector<notes::AudioFile> files = notes::read_audio_dir(from);
        const uint64_t total = files.size();
        emit({0, total, false, std::nullopt});
        auto undo = [&](const std::string& reason) {
            std::error_code ignored;
            for (const Moved& m : moved) stdfs::remove(m.to, ignored);
            if (stop.stop_requested()) {
                log::info(kTarget, "moving recordings called off; kept the old folder");
                return;
            }
            fail("Move stopped, nothing was lost: " + reason);
        };
        for (const notes::AudioFile& file : files) {
            if (stop.stop_requested()) return undo(kStopped);
            const stdfs::path dest = to / file.path.filename();
            if (auto why = copy_one(file, dest, stop)) return undo(*why);
            moved.push_back({file.path, dest});
            emit({moved.size(), total, false, std::nullopt});
        }
        if (stop.stop_requested()) return undo(kStopped);
        // The history moves with the files before any original goes, so no row ever names a
        // file that is gone. From here on a stop no longer undoes the move: it is finished.
        if (auto why = rewrite_history(hooks.history, moved)) return undo(*why);
        for (const Moved& m : moved) stdfs::remove(m.from, ec);
    }
    if (hooks.change_setting) hooks.change_setting(new_text);
    log::info(kTarget, "moved " + std::to_string(moved.size()) + " recordings to the new Audio folder");
    emit({moved.size(), moved.size(), true, std::nullopt});
}

bool start_move(OwnedThreads& owner, stdfs::path from, stdfs::path to, std::string new_text, MoveHooks hooks,
                std::function<void()> done) {
    OwnedThreads::Body body = [from = std::move(from), to = std::move(to), new_text = std::move(new_text),
                               hooks = std::move(hooks), done = std::move(done)](std::stop_token stop) {
        move_folder(from, to, new_text, hooks, stop);
        if (done) done();
    };
    try {
        return owner.start("mondrel-move-recordings", std::move(body));
    } catch (const std::system_error& e) {
        log::warn(kTarget, std::string("moving recordings did not start: ") + e.what());
        return false;
    }
}

}  // namespace mondrel::recordings
