#include "hotkey/xtestkit.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

extern char** environ;

namespace mondrel::xtest {

namespace {
int quiet_errors(Display*, XErrorEvent*) { return 0; }
int g_last_error = 0;
int keep_error(Display*, XErrorEvent* e) {
    g_last_error = e->error_code;
    return 0;
}
}  // namespace

Xvfb::Xvfb(const std::string& screen) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "Xvfb", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return;
    }
    pid_ = pid;
    std::string num;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') num += c;
    ::close(fds[0]);
    if (num.empty()) {
        stop();
        return;
    }
    display_ = ":" + num;
    env_ = std::make_unique<testkit::ScopedEnv>("DISPLAY", display_);
}

Xvfb::~Xvfb() { stop(); }

void Xvfb::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int st;
        waitpid(pid_, &st, 0);
        pid_ = -1;
    }
}

Client::Client() {
    d_ = XOpenDisplay(nullptr);
    if (d_) win_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
}

Client::~Client() {
    if (d_) XCloseDisplay(d_);
}

static unsigned int code_of(Display* d, const std::string& keysym) {
    return XKeysymToKeycode(d, XStringToKeysym(keysym.c_str()));
}

void Client::press(const std::string& keysym) {
    XTestFakeKeyEvent(d_, code_of(d_, keysym), True, CurrentTime);
    XSync(d_, False);
}

void Client::release(const std::string& keysym) {
    XTestFakeKeyEvent(d_, code_of(d_, keysym), False, CurrentTime);
    XSync(d_, False);
}

void Client::tap(const std::string& keysym) {
    press(keysym);
    release(keysym);
}

void Client::set_auto_repeat(unsigned delay_ms, unsigned interval_ms) {
    XAutoRepeatOn(d_);
    XkbSetAutoRepeatRate(d_, XkbUseCoreKbd, delay_ms, interval_ms);
    XSync(d_, False);
}

int Client::grab(const std::string& keysym, unsigned int mods) {
    XSync(d_, False);
    auto old = XSetErrorHandler(keep_error);
    g_last_error = 0;
    XGrabKey(d_, code_of(d_, keysym), mods, DefaultRootWindow(d_), True, GrabModeAsync, GrabModeAsync);
    XSync(d_, False);
    XSetErrorHandler(old);
    return g_last_error;
}

void Client::ungrab(const std::string& keysym, unsigned int mods) {
    XUngrabKey(d_, code_of(d_, keysym), mods, DefaultRootWindow(d_));
    XSync(d_, False);
}

bool Client::can_grab(const std::string& keysym, unsigned int mods) {
    int err = grab(keysym, mods);
    if (err == 0) ungrab(keysym, mods);
    return err == 0;
}

void Client::own_clipboard_silently() { own_selection("CLIPBOARD"); }

void Client::own_selection(const std::string& name) {
    XSetSelectionOwner(d_, XInternAtom(d_, name.c_str(), False), win_, CurrentTime);
    XSync(d_, False);
}

unsigned long Client::clipboard_owner() {
    auto old = XSetErrorHandler(quiet_errors);
    Window w = XGetSelectionOwner(d_, XInternAtom(d_, "CLIPBOARD", False));
    XSetErrorHandler(old);
    return w;
}

SlowOwner::SlowOwner(std::string text, std::chrono::milliseconds delay) : delay_(delay), text_(std::move(text)) {
    d_ = XOpenDisplay(nullptr);
    if (!d_ || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    win_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d_, XInternAtom(d_, "CLIPBOARD", False), win_, CurrentTime);
    XSync(d_, False);
    thread_ = std::thread([this] { run(); });
}

SlowOwner::~SlowOwner() {
    {
        std::lock_guard g(m_);
        stop_ = true;
    }
    cv_.notify_all();
    if (wake_[1] >= 0) (void)::write(wake_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    for (int fd : wake_)
        if (fd >= 0) ::close(fd);
    if (d_) XCloseDisplay(d_);
}

void SlowOwner::copy(const std::string& text) {
    {
        std::lock_guard g(m_);
        text_ = text;
        retake_ = true;
    }
    (void)::write(wake_[1], "x", 1);
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return !retake_ || stop_; });
}

void SlowOwner::run() {
    while (true) {
        {
            std::lock_guard g(m_);
            if (stop_) return;
            if (retake_) {
                XSetSelectionOwner(d_, XInternAtom(d_, "CLIPBOARD", False), win_, CurrentTime);
                XSync(d_, False);
                retake_ = false;
                cv_.notify_all();
            }
        }
        while (XPending(d_) > 0) {
            XEvent ev;
            XNextEvent(d_, &ev);
            if (ev.type == SelectionRequest) answer(&ev.xselectionrequest);
        }
        pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        ::poll(fds, 2, -1);
        char buf[16];
        while (::read(wake_[0], buf, sizeof buf) > 0) {
        }
    }
}

void SlowOwner::answer(const void* request) {
    const auto& req = *static_cast<const XSelectionRequestEvent*>(request);
    std::string text;
    {
        std::unique_lock lk(m_);
        if (cv_.wait_for(lk, delay_, [&] { return stop_; })) return;
        text = text_;
    }
    Atom targets = XInternAtom(d_, "TARGETS", False), utf8 = XInternAtom(d_, "UTF8_STRING", False);
    Atom property = req.property == None ? req.target : req.property;
    if (req.target == targets) {
        Atom list[2] = {targets, utf8};
        XChangeProperty(d_, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list), 2);
    } else if (req.target == utf8) {
        XChangeProperty(d_, req.requestor, property, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    } else {
        property = None;
    }
    // Counted before it is sent: a requestor that has its answer sees it counted.
    answered_.fetch_add(1);
    XEvent out{};
    out.xselection.type = SelectionNotify;
    out.xselection.requestor = req.requestor;
    out.xselection.selection = req.selection;
    out.xselection.target = req.target;
    out.xselection.property = property;
    out.xselection.time = req.time;
    auto old = XSetErrorHandler(quiet_errors);
    XSendEvent(d_, req.requestor, False, NoEventMask, &out);
    XSync(d_, False);
    XSetErrorHandler(old);
}

OneBusyCpu::OneBusyCpu(int spinners, std::vector<pid_t> others) : others_(std::move(others)) {
    cpu_set_t before;
    sched_getaffinity(0, sizeof before, &before);
    before_.assign(reinterpret_cast<unsigned char*>(&before), reinterpret_cast<unsigned char*>(&before) + sizeof before);
    cpu_ = sched_getcpu();
    pin_all(true);
    for (int i = 0; i < spinners; ++i)
        spinners_.emplace_back([this] {
            while (!stop_.load(std::memory_order_relaxed)) {
            }
        });
}

OneBusyCpu::~OneBusyCpu() {
    stop_ = true;
    for (auto& t : spinners_) t.join();
    pin_all(false);
}

void OneBusyCpu::pin_all(bool one) {
    cpu_set_t mask;
    if (one) {
        CPU_ZERO(&mask);
        CPU_SET(cpu_, &mask);
    } else {
        std::memcpy(&mask, before_.data(), sizeof mask);
    }
    std::vector<std::string> dirs = {"/proc/self/task"};
    for (pid_t p : others_) dirs.push_back("/proc/" + std::to_string(p) + "/task");
    for (const auto& dir : dirs) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec))
            sched_setaffinity(static_cast<pid_t>(std::atoi(e.path().filename().c_str())), sizeof mask, &mask);
    }
}

namespace {
struct Spawned {
    pid_t pid = -1;
    int in = -1, out = -1;
};
Spawned spawn(const std::vector<std::string>& args, bool want_out) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return {};
    if (pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    if (want_out) posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    Spawned s;
    if (posix_spawnp(&s.pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) s.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    s.in = in[1];
    s.out = out[0];
    return s;
}
}  // namespace

std::optional<std::string> xclip(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> all = {"xclip"};
    all.insert(all.end(), args.begin(), args.end());
    Spawned s = spawn(all, true);
    if (s.pid < 0) return std::nullopt;
    if (!input.empty() && ::write(s.in, input.data(), input.size()) < 0) {
    }
    ::close(s.in);
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(s.out, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(s.out);
    int st = 0;
    waitpid(s.pid, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return std::nullopt;
    return out;
}

int xclip_own(const std::string& text, const std::string& target) {
    std::vector<std::string> args = {"xclip", "-i", "-selection", "clipboard", "-quiet"};
    if (!target.empty()) {
        args.push_back("-t");
        args.push_back(target);
    }
    Display* d = XOpenDisplay(nullptr);
    Atom clip = d ? XInternAtom(d, "CLIPBOARD", False) : None;
    Window before = d ? XGetSelectionOwner(d, clip) : None;
    Spawned s = spawn(args, false);
    if (s.pid < 0) {
        if (d) XCloseDisplay(d);
        return -1;
    }
    if (::write(s.in, text.data(), text.size()) < 0) {
    }
    ::close(s.in);
    ::close(s.out);
    // xclip owns the selection once it has read its input; wait until the server says so.
    if (d) {
        testkit::wait_for(
            [&] {
                Window now = XGetSelectionOwner(d, clip);
                return now != None && now != before;
            },
            std::chrono::seconds(5));
        XCloseDisplay(d);
    }
    return s.pid;
}

unsigned long atom(const std::string& name) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 0;
    Atom a = XInternAtom(d, name.c_str(), False);
    XCloseDisplay(d);
    return a;
}

void stop_process(int pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int st;
    waitpid(pid, &st, 0);
}

}  // namespace mondrel::xtest
