#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/log.hpp"
#include "core/thread.hpp"

namespace mondrel::platform {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kSock = "instance.sock";
constexpr const char* kLock = "instance.lock";

bool fill_addr(const stdfs::path& p, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::string s = p.string();
    if (s.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, s.c_str(), s.size());
    return true;
}

bool ensure_private_dir(const stdfs::path& dir) {
    std::error_code ec;
    stdfs::create_directories(dir, ec);
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    ::chmod(dir.c_str(), 0700);
    return true;
}

// Connects to the owner's socket after checking the file and the peer belong to us.
int connect_owner(const stdfs::path& dir, uint32_t* peer_pid) {
    stdfs::path sock = dir / kSock;
    struct stat st;
    if (::lstat(sock.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) return -1;
    sockaddr_un addr;
    if (!fill_addr(sock, addr)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
        ::close(fd);
        return -1;
    }
    if (peer_pid) *peer_pid = static_cast<uint32_t>(cred.pid);
    return fd;
}

// Sends one line and waits for one reply line.
bool exchange(int fd, const std::string& msg, const std::string& want, std::chrono::milliseconds limit) {
    std::string line = msg + "\n";
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return false;
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string got;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char buf[64];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        got.append(buf, static_cast<size_t>(n));
        auto nl = got.find('\n');
        if (nl != std::string::npos) return got.substr(0, nl) == want;
        if (got.size() > 64) return false;
    }
}

}  // namespace

stdfs::path instance_dir(const stdfs::path& fallback) {
    const char* rt = std::getenv("XDG_RUNTIME_DIR");
    struct stat st;
    if (rt && *rt && ::stat(rt, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid())
        return stdfs::path(rt) / "com.fenwarp.mondrel";
    return fallback / "instance";
}

std::optional<InstanceOwner> find_instance(const stdfs::path& dir) {
    uint32_t pid = 0;
    int fd = connect_owner(dir, &pid);
    if (fd < 0) return std::nullopt;
    ::close(fd);
    return InstanceOwner{pid};
}

bool ping_instance(const stdfs::path& dir, std::chrono::milliseconds limit) {
    int fd = connect_owner(dir, nullptr);
    if (fd < 0) return false;
    bool ok = exchange(fd, "ping", "pong", limit);
    ::close(fd);
    return ok;
}

bool hand_over(const stdfs::path& dir, std::chrono::milliseconds limit) {
    int fd = connect_owner(dir, nullptr);
    if (fd < 0) return false;
    bool ok = exchange(fd, "show", "ok", limit);
    ::close(fd);
    return ok;
}

std::unique_ptr<SingleInstance> SingleInstance::acquire(const stdfs::path& dir, std::function<void()> on_show,
                                                        Outcome& outcome, std::string& why) {
    outcome = Outcome::Failed;
    if (!ensure_private_dir(dir)) {
        why = "the single-instance folder " + dir.string() + " is not a private folder of this user";
        return nullptr;
    }
    int lock_fd = ::open((dir / kLock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) {
        why = std::string("can't open the single-instance lock: ") + std::strerror(errno);
        return nullptr;
    }
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock_fd);
        // Another copy owns the lock: it may still be binding its socket, so try for a while.
        for (int i = 0; i < 50; ++i) {
            if (hand_over(dir, std::chrono::milliseconds(3000))) {
                outcome = Outcome::HandedOver;
                return nullptr;
            }
            ::usleep(100'000);
        }
        why = "another copy holds the single-instance lock but did not answer";
        return nullptr;
    }
    std::unique_ptr<SingleInstance> si(new SingleInstance);
    si->dir_ = dir;
    si->lock_fd_ = lock_fd;
    si->on_show_ = std::move(on_show);
    stdfs::path sock = dir / kSock;
    ::unlink(sock.c_str());  // a socket left by a crashed copy: we hold the lock, so it is stale
    sockaddr_un addr;
    if (!fill_addr(sock, addr)) {
        why = "the single-instance socket path is too long";
        return nullptr;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    mode_t old = ::umask(0177);
    int b = fd < 0 ? -1 : ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (b != 0 || ::listen(fd, 8) != 0) {
        why = std::string("can't serve the single-instance socket: ") + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    ::chmod(sock.c_str(), 0600);
    si->listen_fd_ = fd;
    if (::pipe2(si->wake_, O_CLOEXEC) != 0) {
        why = std::string("can't serve the single-instance socket: ") + std::strerror(errno);
        return nullptr;
    }
    SingleInstance* raw = si.get();
    si->thread_ = spawn_named("mondrel-instance", [raw] { raw->serve(); });
    outcome = Outcome::Owner;
    return si;
}

void SingleInstance::serve() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || fds[1].revents) return;
        int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
            log::warn("mondrel_lib", "refused a single-instance connection from another user");
            ::close(c);
            continue;
        }
        std::string got;
        pollfd p{c, POLLIN, 0};
        while (got.find('\n') == std::string::npos && got.size() < 64 && ::poll(&p, 1, 2000) > 0) {
            char buf[64];
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        std::string cmd = got.substr(0, got.find('\n'));
        std::string reply;
        if (cmd == "ping") {
            reply = "pong\n";
        } else if (cmd == "show") {
            if (on_show_) on_show_();
            reply = "ok\n";
        }
        if (!reply.empty()) (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(c);
    }
}

void SingleInstance::release() {
    if (wake_[1] >= 0) {
        char x = 1;
        (void)!::write(wake_[1], &x, 1);
    }
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
        ::unlink((dir_ / kSock).c_str());
    }
    if (lock_fd_ >= 0) {
        ::close(lock_fd_);
        lock_fd_ = -1;
    }
    for (int& fd : wake_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

SingleInstance::~SingleInstance() { release(); }

}  // namespace mondrel::platform
