#include "updater/kit.hpp"

#include <openssl/evp.h>

#include <stdexcept>

#include "core/json.hpp"
#include "core/process.hpp"
#include "handoff/handoff.hpp"

namespace mondrel::updater::testing {

std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    out.resize(size_t(n));
    return out;
}

ReleaseKey::ReleaseKey() {
    auto r = proc::run({"minisign", "-G", "-W", "-p", (dir / "key.pub").string(), "-s", (dir / "key.sec").string()});
    if (!r || r->exit_code != 0) throw std::runtime_error("minisign -G failed");
    pub_base64 = base64(testkit::read_text(dir / "key.pub"));
}

std::string ReleaseKey::sign(const std::string& bytes, bool legacy, const std::string& trusted) {
    const auto file = dir / "release.bin";
    const auto sig = dir / "release.bin.minisig";
    testkit::write_text(file, bytes);
    std::vector<std::string> argv{"minisign", "-S", "-s", (dir / "key.sec").string(), "-m", file.string(),
                                  "-x", sig.string(), "-t", trusted};
    if (legacy) argv.insert(argv.begin() + 2, "-l");
    auto r = proc::run(argv);
    if (!r || r->exit_code != 0) throw std::runtime_error("minisign -S failed");
    return base64(testkit::read_text(sig));
}

std::string feed(const std::string& version, const std::string& url, const std::string& signature) {
    json::OJson j;
    j["version"] = version;
    j["notes"] = "Faster start.";
    j["pub_date"] = "2026-12-01T10:00:00Z";
    j["platforms"][kPlatform] = {{"url", url}, {"signature", signature}};
    return json::write(j);
}

Status FakeProcess::start_detached(const stdfs::path& program, const std::vector<std::string>& args) {
    std::lock_guard lk(m);
    starts.push_back({program, args, handoff::handing_off().load()});
    if (fail_starts > 0) {
        --fail_starts;
        return Error("Couldn't start " + program.string() + ": Exec format error (os error 8)");
    }
    return {};
}

void FakeProcess::exit(int code) {
    std::lock_guard lk(m);
    exits.push_back(code);
}

}  // namespace mondrel::updater::testing
