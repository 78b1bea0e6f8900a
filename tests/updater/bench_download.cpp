// Hand-run benchmark: one check that downloads and verifies a 200 MiB release from the loopback
// HTTPS feed, with the growth of the peak resident memory over the check, and the verification
// alone beside the minisign tool's own check of the same file.
//   build/tests/updater/bench_updater_download [MiB]
//   taskset -c 0,1 build/tests/updater/bench_updater_download
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "core/process.hpp"
#include "updater/fixture.hpp"
#include "updater/minisign.hpp"

namespace {

uint64_t status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10);
    return 0;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace mondrel;
    const size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    updater::testing::UpdaterFixture f;
    auto body = std::make_shared<std::string>(mib << 20, '\0');
    std::mt19937_64 rng(7);
    for (size_t i = 0; i + 8 <= body->size(); i += 8) {
        const uint64_t v = rng();
        std::memcpy(body->data() + i, &v, 8);
    }
    f.offer(0, "0.9.0", *body);
    testnet::Route file;
    file.body = body;
    f.server.route(f.file_path(0, "0.9.0"), file);

    // The peak resident size starts again from here.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const uint64_t before = status_kib("VmHWM:");
    auto t0 = std::chrono::steady_clock::now();
    updater::check(f.app);
    const double check_s = seconds_since(t0);
    const uint64_t peak = status_kib("VmHWM:");
    const auto st = updater::status(f.app);
    if (st.state != state::UpdateStatus::State::Ready) {
        std::fprintf(stderr, "check failed: %s\n", json::write(state::to_json(st)).c_str());
        return 1;
    }
    const auto path = f.st.update().lock_or_die()->pending->file;
    const double mb = double(body->size()) / 1e6;

    // Verification alone (file in the page cache), ours and the minisign tool's.
    const std::string sig_b64 = f.key.sign(*body);
    t0 = std::chrono::steady_clock::now();
    auto ok = updater::minisign::verify(path, sig_b64, f.key.pub_base64);
    const double ours_s = seconds_since(t0);
    const auto sig_file = f.key.dir / "release.bin.minisig";
    t0 = std::chrono::steady_clock::now();
    auto ref = proc::run({"minisign", "-V", "-q", "-p", (f.key.dir / "key.pub").string(), "-x", sig_file.string(), "-m",
                          path.string()});
    const double ref_s = seconds_since(t0);

    std::printf("release            %zu MiB\n", mib);
    std::printf("check (download + verify)  %.2f s  (%.0f MB/s)\n", check_s, mb / check_s);
    std::printf("peak RSS growth    %.1f MiB  (limit 16)\n", double(peak - before) / 1024.0);
    std::printf("verify, ours       %.3f s  %.0f MB/s  %s\n", ours_s, mb / ours_s, ok ? "ok" : "FAILED");
    std::printf("verify, minisign   %.3f s  %.0f MB/s  %s\n", ref_s, mb / ref_s,
                ref && ref->exit_code == 0 ? "ok" : "FAILED");
    std::printf("ratio ours/minisign throughput  %.2f\n", ref_s / ours_s);
    return ok && peak - before <= 16 * 1024 ? 0 : 2;
}
