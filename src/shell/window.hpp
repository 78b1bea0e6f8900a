#pragma once
// Window operations the back end (and the few shell operations the pages may use) ask of the
// windowing layer, by window label ("main", "live", "pill", "recbar").
#include <mutex>
#include <string>
#include <vector>

namespace mondrel::shell {

class WindowHost {
public:
    virtual ~WindowHost() = default;
    virtual void show(const std::string& label) = 0;
    virtual void hide(const std::string& label) = 0;
    virtual void focus(const std::string& label) = 0;
    virtual void minimize(const std::string& label) = 0;
    virtual void start_dragging(const std::string& label) = 0;
    virtual void toggle_maximize(const std::string& label) = 0;
    virtual void set_size(const std::string& label, int w, int h) = 0;
    virtual void set_position(const std::string& label, int x, int y) = 0;
    virtual void set_always_on_top(const std::string& label, bool on) = 0;
    // Restarts the program (the pages' restart operation).
    virtual void restart() = 0;
};

// Without a display: records each operation as "<label>:<operation>" for tests and logs.
class HeadlessWindows final : public WindowHost {
public:
    void show(const std::string& l) override { rec(l, "show"); }
    void hide(const std::string& l) override { rec(l, "hide"); }
    void focus(const std::string& l) override { rec(l, "focus"); }
    void minimize(const std::string& l) override { rec(l, "minimize"); }
    void start_dragging(const std::string& l) override { rec(l, "start_dragging"); }
    void toggle_maximize(const std::string& l) override { rec(l, "toggle_maximize"); }
    void set_size(const std::string& l, int w, int h) override {
        rec(l, "set_size " + std::to_string(w) + "x" + std::to_string(h));
    }
    void set_position(const std::string& l, int x, int y) override {
        rec(l, "set_position " + std::to_string(x) + "," + std::to_string(y));
    }
    void set_always_on_top(const std::string& l, bool on) override { rec(l, on ? "on_top" : "not_on_top"); }
    void restart() override { rec("app", "restart"); }
    std::vector<std::string> calls() {
        std::lock_guard lk(m_);
        return calls_;
    }

private:
    void rec(const std::string& label, const std::string& op) {
        std::lock_guard lk(m_);
        calls_.push_back(label + ":" + op);
    }
    std::mutex m_;
    std::vector<std::string> calls_;
};

}  // namespace mondrel::shell
