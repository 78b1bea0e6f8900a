// The program's own share of a dictation, run by hand: takes through the running program under a
// private X server, with a speech server on 127.0.0.1 that answers at once and Enhance off. A
// second X client holds Ctrl+Space while the test microphone plays a spoken clip; a third one
// holds the input focus and receives the text. Two measures per take, p50 and p95 of each, p95
// also as a ratio to 150 ms:
//   release -> text   from the XTest release of Space until the whole text has reached the client
//   total - request   total_ms - request_ms of the take's history row
// Usage: bench_dictation_road [takes=50] [paste|type] [hold_ms=1000] [--slow-owner=MS]
// --slow-owner: before each take another application copies a text and then answers every
// clipboard request MS late; the bench checks that the text is on the clipboard again after the take.
// MONDREL_LOG from the environment reaches the program; its standard output goes to a file in
// the bench's temporary folder; --keep copies that folder (logs, history.db) to the system's
// temporary folder at the end.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/dsp.hpp"
#include "core/fs.hpp"
#include "core/process.hpp"
#include "core/sqlite.hpp"
#include "dictation/speech.hpp"
#include "hotkey/xtestkit.hpp"
#include "insert/x11_target.hpp"
#include "net/fake_server.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

constexpr double kBarMs = 150;
constexpr const char* kSaid = "hello from the test";

double ms_between(Steady::time_point a, Steady::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Nearest rank.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
    return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

std::string load_average() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

// The spoken clip with its leading silence cut down to the kept lead, as if the user spoke at
// once: a short hold then carries speech.
bool write_prompt_clip(const stdfs::path& from, const stdfs::path& to) {
    auto bytes = fs::read_file(from);
    if (!bytes) return false;
    auto wav = audio::dsp::parse_wav(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
    if (!wav || wav->rate != 16000) return false;
    const dictation::SpeechSpan span = dictation::find_speech(wav->samples);
    if (!span.speech) return false;
    std::vector<uint8_t> out = dictation::wav_16k(wav->samples, span.start, wav->samples.size());
    std::ofstream f(to, std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(f);
}

// Starts the program with its standard output and error in `out_file`.
Result<int> start_program(const proc::Options& o, const stdfs::path& out_file) {
    std::fflush(stdout);
    std::fflush(stderr);
    int saved_out = ::dup(1), saved_err = ::dup(2);
    int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::close(fd);
    }
    auto pid = proc::spawn_detached({testkit::mondrel_binary().string()}, o);
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    ::close(saved_out);
    ::close(saved_err);
    return pid;
}

struct Row {
    int64_t id = 0;
    std::string status;
    std::optional<int64_t> total_ms, request_ms, insert_ms, stop_ms, encode_ms;
    std::string via;
};

class History {
public:
    explicit History(stdfs::path path) : path_(std::move(path)) {}
    // The first row after `after`, if written yet.
    std::optional<Row> row_after(int64_t after) {
        if (!db_) {
            if (!stdfs::exists(path_)) return std::nullopt;
            sql::OpenOptions o;
            o.create = false;
            o.wal = false;
            auto db = sql::Db::open(path_, o);
            if (!db) return std::nullopt;
            db_ = std::move(*db);
        }
        auto st = db_->prepare(
            "SELECT id, status, total_ms, request_ms, insert_ms, stop_ms, encode_ms, inserted_via "
            "FROM dictations WHERE id > ?1 ORDER BY id LIMIT 1");
        if (!st) return std::nullopt;
        st->bind(1, after);
        auto has = st->step();
        if (!has || !*has) return std::nullopt;
        Row r;
        r.id = st->i64(0);
        r.status = st->text(1);
        r.total_ms = st->opt_i64(2);
        r.request_ms = st->opt_i64(3);
        r.insert_ms = st->opt_i64(4);
        r.stop_ms = st->opt_i64(5);
        r.encode_ms = st->opt_i64(6);
        r.via = st->opt_text(7).value_or("");
        return r;
    }

private:
    stdfs::path path_;
    std::unique_ptr<sql::Db> db_;
};

// Arrival time of every request at the speech server, in order.
class RequestClock {
public:
    explicit RequestClock(testnet::FakeServer& srv) : srv_(srv) {
        thread_ = std::thread([this] {
            size_t n = 1;
            while (!stop_) {
                if (!srv_.wait_requests(n, 50ms)) continue;
                auto at = Steady::now();
                std::lock_guard g(m_);
                at_.push_back(at);
                ++n;
            }
        });
    }
    ~RequestClock() {
        stop_ = true;
        thread_.join();
    }
    std::vector<Steady::time_point> arrivals() {
        std::lock_guard g(m_);
        return at_;
    }

private:
    testnet::FakeServer& srv_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::vector<Steady::time_point> at_;
    std::thread thread_;
};

struct Series {
    const char* name;
    std::vector<double> v;
};

void print_series(const Series& s, bool bar) {
    if (s.v.empty()) {
        std::printf("  %-34s  (no samples)\n", s.name);
        return;
    }
    const double p50 = percentile(s.v, 50), p95 = percentile(s.v, 95);
    const double max = *std::max_element(s.v.begin(), s.v.end());
    if (bar) {
        std::printf("  %-34s %8.1f %8.1f %8.1f   %.2f of the bar%s\n", s.name, p50, p95, max, p95 / kBarMs,
                    p95 < kBarMs ? "" : "  (missed)");
    } else {
        std::printf("  %-34s %8.1f %8.1f %8.1f\n", s.name, p50, p95, max);
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool keep = false;
    int slow_owner_ms = -1;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep") == 0) {
            keep = true;
        } else if (std::strncmp(argv[i], "--slow-owner=", 13) == 0) {
            slow_owner_ms = std::atoi(argv[i] + 13);
        } else {
            args.emplace_back(argv[i]);
        }
    }
    const int takes = args.size() > 0 ? std::atoi(args[0].c_str()) : 50;
    const std::string method = args.size() > 1 ? args[1] : "paste";
    const int hold_ms = args.size() > 2 ? std::atoi(args[2].c_str()) : 1000;
    if (takes <= 0 || (method != "paste" && method != "type") || hold_ms < 300) {
        std::fprintf(stderr,
                     "usage: bench_dictation_road [takes=50] [paste|type] [hold_ms>=300] [--slow-owner=MS] [--keep]\n");
        return 2;
    }

    xtest::Xvfb x;
    if (!x.ok()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    testnet::FakeServer srv;
    srv.set_default(testnet::Reply{200, {{"Content-Type", "application/json"}}, std::string(R"({"text":")") + kSaid + "\"}"});
    RequestClock requests(srv);

    testkit::TempDir dir;
    const stdfs::path root = dir.path();
    const stdfs::path data = root / "data";
    stdfs::create_directories(data);
    if (!write_prompt_clip(MONDREL_SPEECH_WAV, root / "spoken.wav")) {
        std::fprintf(stderr, "could not make the spoken clip from %s\n", MONDREL_SPEECH_WAV);
        return 1;
    }
    testkit::write_text(data / "settings.json",
                        R"({"schema": 8, "speech": {"primary": "custom-1", "fallback": null, "custom": [)"
                        R"({"id": "custom-1", "name": "Test speech", "base_url": ")" + srv.url("/v1") +
                            R"(", "model": "test-model", "header": ""}]}, "enhance": {"enabled": false}, )"
                            R"("dictation": {"insert_method": ")" + method + R"("}})");

    // The window the user dictates into holds the focus before the program starts.
    xtest::TargetClient target;
    if (!target.ok()) {
        std::fprintf(stderr, "the target client could not open its window\n");
        return 1;
    }

    proc::Options o;
    o.env_set = {{"MONDREL_DATA_DIR", data.string()},
                 {"MONDREL_HEADLESS", "1"},
                 {"MONDREL_FAKE_MIC", (root / "spoken.wav").string()},
                 {"MONDREL_TONES_SILENT", "1"},
                 {"HOME", root.string()},
                 // No session bus: key look-ups answer at once instead of starting a keyring.
                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "no-bus").string()}};
    o.env_unset = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "MONDREL_NO_INSERT"};
    const stdfs::path out_file = root / "program.out";
    auto pid = start_program(o, out_file);
    if (!pid.ok()) {
        std::fprintf(stderr, "the program did not start: %s\n", pid.error().message.c_str());
        return 1;
    }
    auto stop_program = [&] {
        ::kill(*pid, SIGTERM);
        (void)testkit::wait_child(*pid, 10s);
    };

    xtest::Client user;
    if (!user.ok() || !testkit::wait_dictation_key(data / "logs" / "mondrel.log", 30s)) {
        std::fprintf(stderr, "the program never held Ctrl+Space\n");
        stop_program();
        return 1;
    }

    std::unique_ptr<xtest::SlowOwner> owner;
    if (slow_owner_ms >= 0) owner = std::make_unique<xtest::SlowOwner>("", std::chrono::milliseconds(slow_owner_ms));
    int not_restored = 0;

    const std::string want = std::string(kSaid) + " ";
    History history(data / "history.db");
    Series to_text{"release -> text at the client", {}};
    Series own{"total_ms - request_ms (row)", {}};
    Series to_request{"release -> request at the server", {}};
    Series request{"request_ms (row)", {}};
    Series request_to_text{"request at the server -> text", {}};
    Series stop{"stop_ms (row)", {}};
    Series encode{"encode_ms (row)", {}};
    Series insert{"insert_ms (row)", {}};
    Series total{"total_ms (row)", {}};
    Series text_to_row{"text at the client -> row seen", {}};
    std::optional<std::pair<double, double>> first;
    int failed = 0;
    int64_t last_id = 0;
    size_t seen_requests = 0;
    const auto bench_start = Steady::now();

    for (int i = 0; i < takes; ++i) {
        const size_t base = target.text().size();
        const std::string users = "the user's clipboard " + std::to_string(i + 1);
        if (owner) owner->copy(users);
        user.press("Control_L");
        user.press("space");
        std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
        const auto released = Steady::now();
        user.release("space");
        user.release("Control_L");

        std::optional<Steady::time_point> arrived;
        const auto text_deadline = released + 10s;
        while (Steady::now() < text_deadline) {
            if (target.text().size() >= base + want.size()) {
                arrived = Steady::now();
                break;
            }
            std::this_thread::sleep_for(200us);
        }
        std::optional<Row> row;
        const auto row_deadline = Steady::now() + 10s;
        while (Steady::now() < row_deadline && !(row = history.row_after(last_id))) std::this_thread::sleep_for(2ms);
        const auto row_seen = Steady::now();

        const std::string got = target.text().substr(base);
        if (!arrived || got != want || !row || row->status != "ok" || !row->total_ms || !row->request_ms) {
            ++failed;
            std::fprintf(stderr, "take %d: text %s \"%s\", row %s\n", i + 1, arrived ? "arrived" : "missing",
                         got.c_str(), row ? (row->status + " via " + row->via).c_str() : "missing");
        } else {
            const double a = ms_between(released, *arrived);
            const double b = static_cast<double>(*row->total_ms - *row->request_ms);
            if (!first) first = {a, b};
            to_text.v.push_back(a);
            own.v.push_back(b);
            request.v.push_back(static_cast<double>(*row->request_ms));
            total.v.push_back(static_cast<double>(*row->total_ms));
            if (row->stop_ms) stop.v.push_back(static_cast<double>(*row->stop_ms));
            if (row->encode_ms) encode.v.push_back(static_cast<double>(*row->encode_ms));
            if (row->insert_ms) insert.v.push_back(static_cast<double>(*row->insert_ms));
            text_to_row.v.push_back(ms_between(*arrived, row_seen));
            // The take's upload: the first transcription request that came after the release.
            auto stamps = requests.arrivals();
            auto recorded = srv.requests();
            for (; seen_requests < stamps.size() && seen_requests < recorded.size(); ++seen_requests) {
                if (recorded[seen_requests].target.find("/audio/transcriptions") == std::string::npos) continue;
                if (stamps[seen_requests] < released) continue;
                to_request.v.push_back(ms_between(released, stamps[seen_requests]));
                request_to_text.v.push_back(ms_between(stamps[seen_requests], *arrived));
                ++seen_requests;
                break;
            }
        }
        if (row) last_id = row->id;
        // Let the clipboard come back (restored 400 ms after a paste) and the program go idle.
        std::this_thread::sleep_for(600ms);
        if (owner && xtest::xclip({"-o", "-selection", "clipboard"}) != users) {
            ++not_restored;
            std::fprintf(stderr, "take %d: the user's clipboard did not come back\n", i + 1);
        }
    }
    const double run_s = std::chrono::duration<double>(Steady::now() - bench_start).count();
    stop_program();

    std::printf("dictation road: %d takes (%s), hold %d ms, %d failed, %.0f s; %u CPUs, load %s\n", takes,
                method.c_str(), hold_ms, failed, run_s, std::thread::hardware_concurrency(), load_average().c_str());
    if (owner)
        std::printf("  slow clipboard owner (%d ms an answer): %d of %d takes without the user's clipboard after\n",
                    slow_owner_ms, not_restored, takes);
    std::printf("  %-34s %8s %8s %8s   p95 / %.0f ms\n", "measure (ms)", "p50", "p95", "max", kBarMs);
    print_series(to_text, true);
    print_series(own, true);
    if (first) std::printf("  first take: %.1f and %.1f\n", first->first, first->second);
    std::printf("  where the time goes:\n");
    for (const Series* s : {&to_request, &request, &request_to_text, &stop, &encode, &insert, &total, &text_to_row})
        print_series(*s, false);
    if (keep) {
        const stdfs::path kept = stdfs::temp_directory_path() / ("bench_dictation_road." + std::to_string(::getpid()));
        std::error_code ec;
        stdfs::copy(root, kept, stdfs::copy_options::recursive, ec);
        std::printf("  kept: %s%s\n", kept.c_str(), ec ? (" (copy failed: " + ec.message() + ")").c_str() : "");
    }
    return failed == 0 && not_restored == 0 ? 0 : 1;
}
