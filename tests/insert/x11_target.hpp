#pragma once
// A small X client that plays the application the user dictates into: it maps a window, names
// its process in _NET_WM_PID, takes the input focus, writes down the text of every key it gets
// and, on Ctrl+V, reads the CLIPBOARD selection as a paste would.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

struct _XDisplay;

namespace mondrel::xtest {

class TargetClient {
public:
    // On DISPLAY. `lag`: how long it is busy before it handles each key, as an app that is
    // slow to read its events.
    explicit TargetClient(std::chrono::milliseconds lag = {});
    ~TargetClient();
    bool ok() const { return ok_; }
    unsigned long window() const { return win_; }
    // Everything received so far: typed text, Return as "\n", pastes as the clipboard's text.
    std::string text();
    // Waits (real time, at most `ms`) until text() has `n` bytes.
    bool wait_for(size_t n, int ms = 3000);

private:
    void loop();
    ::_XDisplay* d_ = nullptr;
    unsigned long win_ = 0;
    bool ok_ = false;
    std::chrono::milliseconds lag_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::string text_;
    std::thread thread_;
};

}  // namespace mondrel::xtest
