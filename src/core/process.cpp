#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/fs.hpp"
#include "core/try.hpp"

extern char** environ;

namespace mondrel::proc {

namespace {

std::vector<std::string> build_env(const Options& opts) {
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq == std::string::npos) continue;
        env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (auto& k : opts.env_unset) env.erase(k);
    for (auto& [k, v] : opts.env_set) env[k] = v;
    std::vector<std::string> out;
    for (auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

struct Child {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
};

Result<Child> start(const std::vector<std::string>& argv, const Options& opts, bool pipes) {
    if (argv.empty()) return Error("No program to run");
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, status[2];
    auto close_all = [&] {
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            if (fd >= 0) ::close(fd);
    };
    if (pipes) {
        if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) {
            int e = errno;
            close_all();
            return fs::os_error(e);
        }
    }
    int log = -1;
    if (!pipes && opts.output_file) {
        log = ::open(opts.output_file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (log < 0) {
            int e = errno;
            return fs::os_error(e, "Couldn't open " + opts.output_file->string() + ": ");
        }
    }
    if (::pipe2(status, O_CLOEXEC)) {
        int e = errno;
        close_all();
        if (log >= 0) ::close(log);
        return fs::os_error(e);
    }
    std::vector<std::string> envs = build_env(opts);
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) {
        int e = errno;
        close_all();
        if (log >= 0) ::close(log);
        ::close(status[0]);
        ::close(status[1]);
        return fs::os_error(e);
    }
    if (pid == 0) {
        if (pipes) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
        } else {
            int devnull = ::open("/dev/null", O_RDONLY);
            if (devnull >= 0) ::dup2(devnull, 0);
            if (log >= 0) {
                ::dup2(log, 1);
                ::dup2(log, 2);
            }
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (opts.new_session) ::setsid();
        if (opts.cwd && ::chdir(opts.cwd->c_str()) != 0) {
            int e = errno;
            (void)!::write(status[1], &e, sizeof e);
            ::_exit(127);
        }
        ::execvpe(cargv[0], cargv.data(), cenv.data());
        int e = errno;
        (void)!::write(status[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(status[1]);
    if (log >= 0) ::close(log);
    int child_err = 0;
    ssize_t n;
    do n = ::read(status[0], &child_err, sizeof child_err); while (n < 0 && errno == EINTR);
    ::close(status[0]);
    if (pipes) {
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
    }
    if (n == sizeof child_err) {
        ::waitpid(pid, nullptr, 0);
        if (pipes) {
            ::close(in[1]);
            ::close(out[0]);
            ::close(err[0]);
        }
        return fs::os_error(child_err, "Couldn't start " + argv[0] + ": ");
    }
    return Child{pid, in[1], out[0], err[0]};
}

}  // namespace

Result<Output> run(const std::vector<std::string>& argv, const Options& opts) {
    TRY(auto c, start(argv, opts, opts.capture_output));
    Child ch = c;
    Output res;
    const bool has_deadline = opts.timeout.has_value();
    const auto deadline_at = std::chrono::steady_clock::now() + opts.timeout.value_or(std::chrono::milliseconds(0));
    if (opts.capture_output) {
        size_t written = 0;
        if (opts.stdin_data.empty()) {
            ::close(ch.in);
            ch.in = -1;
        } else {
            ::fcntl(ch.in, F_SETFL, O_NONBLOCK);
        }
        signal(SIGPIPE, SIG_IGN);
        while (ch.out >= 0 || ch.err >= 0) {
            std::vector<pollfd> fds;
            if (ch.in >= 0) fds.push_back({ch.in, POLLOUT, 0});
            if (ch.out >= 0) fds.push_back({ch.out, POLLIN, 0});
            if (ch.err >= 0) fds.push_back({ch.err, POLLIN, 0});
            int wait_ms = -1;
            if (has_deadline) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_at - std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    res.timed_out = true;
                    ::kill(ch.pid, SIGKILL);
                    break;
                }
                wait_ms = static_cast<int>(left.count());
            }
            int pr = ::poll(fds.data(), fds.size(), wait_ms);
            if (pr < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (auto& p : fds) {
                if (!p.revents) continue;
                if (p.fd == ch.in) {
                    ssize_t n = ::write(ch.in, opts.stdin_data.data() + written, opts.stdin_data.size() - written);
                    if (n > 0) written += static_cast<size_t>(n);
                    if (n < 0 && errno != EAGAIN && errno != EINTR) written = opts.stdin_data.size();
                    if (written >= opts.stdin_data.size()) {
                        ::close(ch.in);
                        ch.in = -1;
                    }
                    continue;
                }
                char buf[65536];
                ssize_t n = ::read(p.fd, buf, sizeof buf);
                if (n > 0) {
                    (p.fd == ch.out ? res.out : res.err).append(buf, static_cast<size_t>(n));
                } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                    ::close(p.fd);
                    (p.fd == ch.out ? ch.out : ch.err) = -1;
                }
            }
        }
        for (int fd : {ch.in, ch.out, ch.err})
            if (fd >= 0) ::close(fd);
    } else if (has_deadline) {
        for (;;) {
            int st;
            pid_t w = ::waitpid(ch.pid, &st, WNOHANG);
            if (w == ch.pid) {
                res.exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                res.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
                return res;
            }
            if (std::chrono::steady_clock::now() >= deadline_at) {
                res.timed_out = true;
                ::kill(ch.pid, SIGKILL);
                break;
            }
            ::usleep(10'000);
        }
    }
    int st = 0;
    while (::waitpid(ch.pid, &st, 0) < 0 && errno == EINTR) {
    }
    res.exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    res.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    return res;
}

Result<int> spawn_detached(const std::vector<std::string>& argv, const Options& opts) {
    TRY(auto c, start(argv, opts, false));
    return c.pid;
}

}  // namespace mondrel::proc
