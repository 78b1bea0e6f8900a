// The directory watcher over inotify: one watch per folder, added for the whole tree at start
// and for folders that appear later; a reader thread polls the inotify descriptor together with
// an eventfd, so that dropping the watcher stops the thread.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/fs.hpp"
#include "core/thread.hpp"
#include "platform/dir_watcher.hpp"
#include "platform/wake_event.hpp"

namespace mondrel::platform {

namespace {

namespace stdfs = std::filesystem;

// Change events only: reads, opens and closes without a write are never asked for.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                           IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

class InotifyWatcher : public DirWatcher {
public:
    InotifyWatcher(int fd, DirEventHandler handler) : fd_(fd), handler_(std::move(handler)) {
        reader_ = spawn_named("qvr-folder-watch", [this] { read_loop(); });
    }

    ~InotifyWatcher() override {
        stop_.signal();
        if (reader_.joinable()) reader_.join();
        ::close(fd_);
    }

    Status watch_recursive(const stdfs::path& folder) override {
        std::lock_guard lk(mutex_);
        if (auto s = add_one(folder); !s) return s;
        add_below(folder);
        return {};
    }

private:
    Status add_one(const stdfs::path& folder) {
        int wd = inotify_add_watch(fd_, folder.c_str(), kMask);
        if (wd < 0) return err(folder.string() + ": " + fs::os_error_text(errno));
        paths_[wd] = folder;
        return {};
    }

    // Adds a watch for every folder below `folder`; links are not followed, failures skipped.
    void add_below(const stdfs::path& folder) {
        std::error_code ec;
        stdfs::recursive_directory_iterator it(folder, stdfs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code sec;
            auto st = it->symlink_status(sec);
            if (sec || !stdfs::is_directory(st)) continue;
            (void)add_one(it->path());
        }
    }

    static DirEventKind kind_of(uint32_t mask) {
        if (mask & (IN_CREATE | IN_MOVED_TO)) return DirEventKind::Create;
        if (mask & (IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF)) return DirEventKind::Remove;
        if (mask & (IN_MODIFY | IN_CLOSE_WRITE)) return DirEventKind::Modify;
        if (mask & (IN_ACCESS | IN_OPEN | IN_CLOSE_NOWRITE)) return DirEventKind::Access;
        if (mask & IN_ATTRIB) return DirEventKind::Other;
        return DirEventKind::Any;
    }

    void read_loop() {
        alignas(inotify_event) char buf[64 * 1024];
        for (;;) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
            int rc = ::poll(p, 2, -1);
            if (rc < 0) {
                if (errno == EINTR) continue;
                handler_(err("folder watcher: " + fs::os_error_text(errno)));
                return;
            }
            if (p[1].revents) return;
            if (!(p[0].revents & POLLIN)) continue;
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                handler_(err("folder watcher: " + fs::os_error_text(errno)));
                return;
            }
            std::vector<DirEvent> events;
            {
                std::lock_guard lk(mutex_);
                for (ssize_t off = 0; off < n;) {
                    auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
                    off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                    if (ev->mask & IN_Q_OVERFLOW) {
                        events.push_back(DirEvent{DirEventKind::Any, {}});
                        continue;
                    }
                    auto it = paths_.find(ev->wd);
                    if (ev->mask & IN_IGNORED) {
                        if (it != paths_.end()) paths_.erase(it);
                        continue;
                    }
                    if (it == paths_.end()) continue;
                    stdfs::path path = ev->len ? it->second / ev->name : it->second;
                    if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO))) {
                        if (add_one(path)) add_below(path);
                    }
                    events.push_back(DirEvent{kind_of(ev->mask), std::move(path)});
                }
            }
            for (const auto& e : events) handler_(e);
        }
    }

    int fd_;
    DirEventHandler handler_;
    WakeEvent stop_;
    std::mutex mutex_;
    std::map<int, stdfs::path> paths_;
    std::thread reader_;
};

}  // namespace

Result<std::unique_ptr<DirWatcher>> make_dir_watcher(DirEventHandler handler) {
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return err("can't start a folder watcher: " + fs::os_error_text(errno));
    return std::unique_ptr<DirWatcher>(std::make_unique<InotifyWatcher>(fd, std::move(handler)));
}

}  // namespace mondrel::platform
