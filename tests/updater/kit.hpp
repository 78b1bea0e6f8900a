#pragma once
// What the updater tests share: release keys and signatures made with minisign, feed documents,
// a recording stand-in for process control, and a log recorder.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/result.hpp"
#include "testkit/testkit.hpp"
#include "updater/facility.hpp"

namespace mondrel::updater::testing {

namespace stdfs = std::filesystem;

std::string base64(std::string_view bytes);

// A minisign key pair made for the test (no password).
struct ReleaseKey {
    testkit::TempDir dir;
    std::string pub_base64;  // Base64 of the public-key file, as the build configures it
    ReleaseKey();
    // The Base64 of the .minisig of `bytes` (legacy: the "Ed" form).
    std::string sign(const std::string& bytes, bool legacy = false, const std::string& trusted = "timestamp:1 file:mondrel");
};

// {"version", "notes", "pub_date", "platforms": {"linux-x86_64": {"url", "signature"}}}
std::string feed(const std::string& version, const std::string& url, const std::string& signature);

// Records starts and exits; a start can be made to fail.
class FakeProcess final : public ProcessControl {
public:
    Status start_detached(const stdfs::path& program, const std::vector<std::string>& args) override;
    void exit(int code) override;

    struct Start {
        stdfs::path program;
        std::vector<std::string> args;
        bool handed_off_before = false;
    };
    std::mutex m;
    std::vector<Start> starts;
    std::vector<int> exits;
    int fail_starts = 0;  // this many starts fail
};

}  // namespace mondrel::updater::testing
