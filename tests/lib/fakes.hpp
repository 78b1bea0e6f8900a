#pragma once
#include <map>
#include <set>

#include "lib/copies.hpp"
#include "platform/processes.hpp"

namespace mondrel::testing {

class FakeProcesses final : public platform::Processes {
public:
    uint32_t self = 100;
    std::string exe = "/opt/Quevra Voice/mondrel";
    int64_t now = 1'800'000'000;
    std::vector<platform::ProcessInfo> procs;
    std::map<uint32_t, uint64_t> windows;
    std::set<uint32_t> unkillable;
    std::vector<uint32_t> terminated;

    void add(uint32_t pid, std::string path, int64_t age, bool mcp = false) {
        platform::ProcessInfo p;
        p.pid = pid;
        p.exe_path = std::move(path);
        p.cmdline = {p.exe_path};
        if (mcp) p.cmdline.push_back("--mcp");
        p.started_unix = now - age;
        procs.push_back(p);
    }

    uint32_t self_pid() override { return self; }
    std::optional<std::string> self_exe() override { return exe; }
    std::vector<platform::ProcessInfo> list() override {
        std::vector<platform::ProcessInfo> out;
        for (auto& p : procs) {
            bool gone = false;
            for (auto t : terminated)
                if (t == p.pid && !unkillable.count(t)) gone = true;
            if (!gone) out.push_back(p);
        }
        return out;
    }
    int64_t now_unix() override { return now; }
    uint64_t windows_of(uint32_t pid) override { return windows.count(pid) ? windows[pid] : 0; }
    bool terminate(uint32_t pid) override {
        terminated.push_back(pid);
        return true;
    }
    bool wait_gone(uint32_t pid, std::chrono::milliseconds) override { return !unkillable.count(pid); }
};

class FakeProbe final : public lib::InstanceProbe {
public:
    std::optional<uint32_t> owner;
    std::vector<bool> answers;  // one per ping, in order
    std::vector<long> limits;
    std::optional<uint32_t> find() override { return owner; }
    bool ping(std::chrono::milliseconds limit) override {
        limits.push_back(static_cast<long>(limit.count()));
        size_t i = limits.size() - 1;
        return i < answers.size() && answers[i];
    }
};

}  // namespace mondrel::testing
