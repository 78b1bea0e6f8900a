#pragma once
// X11 helpers for tests: a private Xvfb, and a second X client that plays the user (XTest key
// presses) and other applications (key grabs, a clipboard owner that never answers).
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testkit/testkit.hpp"

struct _XDisplay;

namespace mondrel::xtest {

// Starts `Xvfb -displayfd` (a free display) and points DISPLAY at it for the object's life.
class Xvfb {
public:
    explicit Xvfb(const std::string& screen = "640x480x24");
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    bool ok() const { return pid_ > 0 && !display_.empty(); }
    const std::string& display() const { return display_; }
    // Kills the server and waits for it.
    void stop();

private:
    pid_t pid_ = -1;
    std::string display_;
    std::unique_ptr<testkit::ScopedEnv> env_;
};

// Modifier masks for Client::grab.
inline constexpr unsigned int kShift = 1, kLock = 2, kControl = 4, kAlt = 8, kNumLock = 16;

class Client {
public:
    Client();  // on DISPLAY
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    bool ok() const { return d_ != nullptr; }

    // XTest key events by keysym name ("Control_L", "space", "n"); each is flushed and synced.
    void press(const std::string& keysym);
    void release(const std::string& keysym);
    void tap(const std::string& keysym);
    // Turns the server's auto-repeat on with this delay and interval (ms).
    void set_auto_repeat(unsigned delay_ms, unsigned interval_ms);

    // A passive grab on the root window like another app; the X error code (0 = grabbed).
    int grab(const std::string& keysym, unsigned int mods);
    void ungrab(const std::string& keysym, unsigned int mods);
    // Whether this client could grab the key right now (grabs and releases it).
    bool can_grab(const std::string& keysym, unsigned int mods);

    // Takes the CLIPBOARD selection and never answers a request for it.
    void own_clipboard_silently();
    // Takes the selection `name` (e.g. a system tray's "_NET_SYSTEM_TRAY_S0") and never answers
    // for it.
    void own_selection(const std::string& name);
    // The owner of CLIPBOARD right now (0 = none).
    unsigned long clipboard_owner();

private:
    ::_XDisplay* d_ = nullptr;
    unsigned long win_ = 0;
};

// Another application that owns CLIPBOARD with a UTF-8 text and answers every request for it
// `delay` late, on an X connection and a thread of its own (stopped and joined by the destructor).
class SlowOwner {
public:
    SlowOwner(std::string text, std::chrono::milliseconds delay);
    ~SlowOwner();
    SlowOwner(const SlowOwner&) = delete;
    SlowOwner& operator=(const SlowOwner&) = delete;
    bool ok() const { return d_ != nullptr; }
    unsigned long window() const { return win_; }
    // Requests answered so far (TARGETS included).
    int answered() const { return answered_.load(); }
    // Takes the clipboard again with another text, as when the user copies.
    void copy(const std::string& text);

private:
    void run();
    void answer(const void* request);

    ::_XDisplay* d_ = nullptr;
    unsigned long win_ = 0;
    std::chrono::milliseconds delay_;
    std::mutex m_;
    std::condition_variable cv_;
    std::string text_;
    bool stop_ = false;
    bool retake_ = false;
    std::atomic<int> answered_{0};
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

// Every thread of this process, and of the given other processes, on the one processor the
// caller runs on, shared with busy threads: a program pinned to one busy CPU is preempted at any
// point. The destructor stops the busy threads and gives every thread its processors back.
class OneBusyCpu {
public:
    explicit OneBusyCpu(int spinners, std::vector<pid_t> others = {});
    ~OneBusyCpu();
    OneBusyCpu(const OneBusyCpu&) = delete;
    OneBusyCpu& operator=(const OneBusyCpu&) = delete;

private:
    void pin_all(bool one);
    std::vector<pid_t> others_;
    std::vector<unsigned char> before_;  // the processor mask (a cpu_set_t) to give back
    int cpu_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> spinners_;
};

// The atom of a name on DISPLAY (made when missing); 0 without a display.
unsigned long atom(const std::string& name);

// Runs xclip with arguments; standard output, or nullopt when it failed.
std::optional<std::string> xclip(const std::vector<std::string>& args, const std::string& input = "");

// Starts `xclip -i -selection clipboard -quiet` owning `text`; returns its pid (kill it to stop).
int xclip_own(const std::string& text, const std::string& target = "");
void stop_process(int pid);

}  // namespace mondrel::xtest
