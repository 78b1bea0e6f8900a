#include "local_provider/download.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "testkit/fake_clock.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "local/digest.hpp"
#include "local/gpu/runtime.hpp"
#include "local/models.hpp"
#include "net/fake_server.hpp"
#include "stt/provider.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::local;
using namespace std::chrono_literals;
namespace dl = mondrel::local::download;

namespace {

std::string sha(std::string_view bytes) {
    Sha256 h;
    h.update(bytes);
    return h.hex();
}

std::string read_bytes(const stdfs::path& p) {
    auto r = fs::read_file(p);
    return r ? *r : std::string();
}

// Generated file contents served by the fake hub.
std::string content(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char(seed + (i * 7) % 61);
    return s;
}

testnet::Reply body(int status, std::string b) {
    testnet::Reply r;
    r.status = status;
    r.body = std::move(b);
    return r;
}

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = stt::endpoints();
        stt::Endpoints e = saved;
        e.model_hub = "http://127.0.0.1:" + std::to_string(server.port());
        stt::set_endpoints(e);
        dl::Seams s;
        s.emit = [this](const std::string& key) {
            std::lock_guard lk(m);
            events.push_back(key);
        };
        s.free_space = [this](const stdfs::path&) { return free; };
        s.clock = &clock;
        s.stall = 1s;
        dl::set_seams(s);
    }
    // No events, and a stall limit no held-back reply reaches during a test.
    void quiet_seams_with_a_long_stall() {
        dl::Seams s;
        s.emit = [](const std::string&) {};
        s.clock = &clock;
        s.stall = 30s;
        dl::set_seams(s);
    }
    void TearDown() override {
        dl::shutdown();
        dl::set_seams({});
        stt::set_endpoints(saved);
    }
    // A one-source job list into the speaker-model folder with the given files.
    std::vector<dl::Job> list(const std::vector<std::pair<std::string, std::string>>& files) {
        dl::FileSource src{"acct/repo", std::string(40, 'a'), {}};
        for (const auto& [name, bytes] : files) src.files.push_back(ModelFile{name, sha(bytes), bytes.size()});
        return dl::jobs({src}, folder());
    }
    stdfs::path folder() const { return voice_dir(); }
    // Waits until the key's entry is gone or failed; its error, if any.
    std::optional<std::string> finish(const std::string& key) {
        for (int i = 0; i < 1000; ++i) {
            auto e = dl::entry(key);
            if (!e) return std::nullopt;
            if (!e->running) return e->error;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "the download did not end";
        return "timeout";
    }
    // Waits for the events that follow the entry's removal; the last `want.size()` events.
    std::vector<std::string> last_events(const std::vector<std::string>& want) {
        std::vector<std::string> got;
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard lk(m);
                if (events.size() >= want.size()) got.assign(events.end() - long(want.size()), events.end());
            }
            if (got == want) break;
            std::this_thread::sleep_for(10ms);
        }
        return got;
    }
    std::vector<std::string> requests_of(const std::string& path) {
        std::vector<std::string> out;
        for (const auto& r : server.requests())
            if (r.target == path) out.push_back(r.header("Range").value_or("-"));
        return out;
    }

    testnet::FakeServer server;
    stt::Endpoints saved;
    FakeClock clock;
    std::mutex m;
    std::vector<std::string> events;
    std::optional<uint64_t> free = std::nullopt;
    testkit::TempDir dir;
    testkit::ScopedEnv models_env{"MONDREL_MODELS_DIR", dir.path().string()};
};

const std::string kA = content(3000, 'a');
const std::string kB = content(5000, 'B');
const std::string kPathA = "/acct/repo/resolve/" + std::string(40, 'a') + "/a.bin";
const std::string kPathB = "/acct/repo/resolve/" + std::string(40, 'a') + "/sub/b.bin";

TEST_F(DownloadTest, UrlsFollowTheHubShapeOrTheBaseUrl) {
    auto jobs = dl::jobs({dl::FileSource{"acct/repo", "rev", {ModelFile{"onnx/x.onnx", "", 1}}},
                          dl::FileSource{"http://127.0.0.1:9/base", "label", {ModelFile{"y.bin", "", 2}}}},
                         "/models/f");
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].url, stt::endpoints().model_hub + "/acct/repo/resolve/rev/onnx/x.onnx");
    EXPECT_EQ(jobs[0].dest, stdfs::path("/models/f/onnx/x.onnx"));
    EXPECT_EQ(jobs[1].url, "http://127.0.0.1:9/base/y.bin");
    EXPECT_EQ(dl::amount(999999999), "999 MB");
    EXPECT_EQ(dl::amount(1000000000), "1.0 GB");
}

TEST_F(DownloadTest, FetchesVerifiesAndResumesAShortFile) {
    server.push(body(200, kA));
    server.push(body(200, kB.substr(0, kB.size() - 1)));  // one byte short
    ASSERT_TRUE(dl::spawn("k", dl::Kind::Voice, list({{"a.bin", kA}, {"sub/b.bin", kB}}), "Thing"));
    EXPECT_EQ(finish("k"), "The download was cut short; try again");
    EXPECT_EQ(read_bytes(folder() / "a.bin"), kA);
    EXPECT_EQ(dl::part_len(folder() / "sub/b.bin"), kB.size() - 1);

    // The next start resumes at the missing byte and renames the checked file.
    server.push(body(206, kB.substr(kB.size() - 1)));
    ASSERT_TRUE(dl::spawn("k", dl::Kind::Voice, list({{"a.bin", kA}, {"sub/b.bin", kB}}), "Thing"));
    EXPECT_EQ(finish("k"), std::nullopt);
    EXPECT_EQ(read_bytes(folder() / "sub/b.bin"), kB);
    EXPECT_FALSE(stdfs::exists(folder() / "sub/b.bin.part"));
    EXPECT_EQ(requests_of(kPathA), std::vector<std::string>{"-"});
    EXPECT_EQ(requests_of(kPathB), (std::vector<std::string>{"-", "bytes=" + std::to_string(kB.size() - 1) + "-"}));
    EXPECT_TRUE(read_manifest(voice_dir()).verified);
}

TEST_F(DownloadTest, PartFilesOfEveryLength) {
    stdfs::create_directories(folder());
    // Exactly as long as the file: no request, verified and renamed.
    ASSERT_TRUE(fs::write_file(folder() / "a.bin.part", kA));
    // Longer than the file: deleted and fetched without a range.
    ASSERT_TRUE(fs::write_file(folder() / "sub.part", ""));
    stdfs::create_directories(folder() / "sub");
    ASSERT_TRUE(fs::write_file(folder() / "sub/b.bin.part", kB + "extra"));
    server.push(body(200, kB));
    ASSERT_TRUE(dl::spawn("k", dl::Kind::Voice, list({{"a.bin", kA}, {"sub/b.bin", kB}}), "Thing"));
    EXPECT_EQ(finish("k"), std::nullopt);
    EXPECT_EQ(read_bytes(folder() / "a.bin"), kA);
    EXPECT_EQ(read_bytes(folder() / "sub/b.bin"), kB);
    EXPECT_EQ(requests_of(kPathA), std::vector<std::string>{});
    EXPECT_EQ(requests_of(kPathB), std::vector<std::string>{"-"});

    // All files present: no request, and the manifest is still written.
    stdfs::remove(voice_dir() / "qvr.json");
    ASSERT_TRUE(dl::spawn("k", dl::Kind::Voice, list({{"a.bin", kA}, {"sub/b.bin", kB}}), "Thing"));
    EXPECT_EQ(finish("k"), std::nullopt);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(read_manifest(voice_dir()).verified);
}

TEST_F(DownloadTest, AServerThatIgnoresTheRangeRewritesTheFile) {
    stdfs::create_directories(folder());
    ASSERT_TRUE(fs::write_file(folder() / "a.bin.part", std::string(1000, 'x')));  // wrong bytes
    server.push(body(200, kA));
    ASSERT_TRUE(dl::spawn("k", dl::Kind::Voice, list({{"a.bin", kA}}), "Thing"));
    EXPECT_EQ(finish("k"), std::nullopt);
    EXPECT_EQ(read_bytes(folder() / "a.bin"), kA);
    EXPECT_EQ(requests_of(kPathA), std::vector<std::string>{"bytes=1000-"});
}

TEST_F(DownloadTest, FailuresAndTheirSentences) {
    struct Case {
        testnet::Reply reply;
        std::string part;  // what is on disk before
        std::string error;
        bool part_kept;
    };
    testnet::Reply held;
    held.hold = true;
    const Case cases[] = {
        {body(404, "no"), "", "The download server answered 404", false},
        {body(200, kA + "more"), "", "The download was cut short; try again", false},
        {body(200, std::string(kA.size(), 'z')), "", "A downloaded file was damaged; try again", false},
        // A 206 that starts again at byte 0: the digest fails, nothing is trusted.
        {body(206, kA.substr(0, kA.size() - 100)), kA.substr(0, 100), "A downloaded file was damaged; try again", false},
        {held, "", "The download stalled; check your connection", false},
    };
    for (const auto& c : cases) {
        stdfs::remove_all(folder());
        stdfs::create_directories(folder());
        if (!c.part.empty()) {
            ASSERT_TRUE(fs::write_file(folder() / "a.bin.part", c.part));
        }
        server.push(c.reply);
        log::Capture cap;
        ASSERT_TRUE(dl::spawn("k", dl::Kind::Voice, list({{"a.bin", kA}}), "Thing"));
        EXPECT_EQ(finish("k"), c.error);
        EXPECT_FALSE(stdfs::exists(folder() / "a.bin"));
        EXPECT_EQ(stdfs::exists(folder() / "a.bin.part"), c.part_kept) << c.error;
        if (c.error == "A downloaded file was damaged; try again") {
            EXPECT_TRUE(cap.contains("model file a.bin failed its checksum"));
        }
        EXPECT_TRUE(cap.contains("k: download failed: " + c.error));
        dl::forget("k");
        EXPECT_EQ(dl::entry("k"), std::nullopt);
    }
}

TEST_F(DownloadTest, RefusalsBeforeAnything) {
    // A file without a digest: the refusal, no entry, no request.
    auto jobs = list({{"a.bin", kA}});
    jobs[0].file.sha256.clear();
    EXPECT_EQ(dl::spawn("k", dl::Kind::Voice, jobs, "Speaker model").error().message,
              "Speaker model can't be downloaded in this version: its checksums are missing");
    EXPECT_EQ(dl::entry("k"), std::nullopt);
    // The built-in catalogue has no digests yet.
    EXPECT_EQ(dl::start("whisper-tiny").error().message,
              "Whisper Tiny can't be downloaded in this version: its checksums are missing");
    EXPECT_EQ(dl::start("nope").error().message, "Unknown model");

    // Free space: one byte short refused with both amounts, exactly enough starts.
    free = dl::kMargin + kA.size() - 1;
    EXPECT_EQ(dl::spawn("k", dl::Kind::Voice, list({{"a.bin", kA}}), "Thing").error().message,
              "Not enough free space: it needs 500 MB, and 500 MB is free");
    EXPECT_EQ(dl::entry("k"), std::nullopt);
    free = dl::kMargin + kA.size();
    server.push(body(200, kA));
    ASSERT_TRUE(dl::spawn("k", dl::Kind::Voice, list({{"a.bin", kA}}), "Thing"));
    EXPECT_EQ(finish("k"), std::nullopt);
    EXPECT_TRUE(server.requests().size() == 1u);
}

TEST_F(DownloadTest, WorkThatCannotStartLeavesNoRunningEntry) {
    dl::Seams s;
    s.start_failure = "Resource temporarily unavailable";
    s.clock = &clock;
    dl::set_seams(s);
    auto r = dl::spawn("k", dl::Kind::Voice, list({{"a.bin", kA}}), "Thing");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("Resource temporarily unavailable"), std::string::npos);
    EXPECT_EQ(dl::entry("k"), std::nullopt);
}

TEST_F(DownloadTest, CancelKeepsThePartAndTheSameKeyRunsOnce) {
    quiet_seams_with_a_long_stall();
    testnet::Reply stalled = body(200, kA);
    stalled.stall_after = 1000;
    server.push(stalled);
    ASSERT_TRUE(dl::spawn("k", dl::Kind::Voice, list({{"a.bin", kA}}), "Thing"));
    ASSERT_TRUE(testkit::wait_for([] { return dl::entry("k") && dl::entry("k")->done == 1000; }, 10s));
    ASSERT_TRUE(dl::spawn("k", dl::Kind::Voice, list({{"a.bin", kA}}), "Thing"));  // already running
    EXPECT_TRUE(dl::cancel("k"));
    EXPECT_EQ(finish("k"), std::nullopt);
    EXPECT_EQ(dl::entry("k"), std::nullopt);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(dl::cancel("k"));
    // The bytes received stay for the next start to resume from.
    EXPECT_EQ(dl::part_len(folder() / "a.bin"), 1000u);
    EXPECT_TRUE(read_bytes(folder() / "a.bin.part") == kA.substr(0, 1000));
    EXPECT_FALSE(stdfs::exists(folder() / "a.bin"));
}

TEST_F(DownloadTest, FourDownloadsProgressAtTheSameTime) {
    quiet_seams_with_a_long_stall();
    // Every file's first 1000 bytes come, then the server holds the rest back: all four have
    // bytes at once only when none of them waits for another to end.
    testnet::Reply stalled = body(200, kA);
    stalled.stall_after = 1000;
    const std::vector<std::string> keys{"one", "two", "three", "four"};
    for (const auto& key : keys) {
        server.push(stalled);
        std::vector<dl::Job> jobs{dl::Job{server.url("/f/" + key), dir.path() / key / "a.bin",
                                          ModelFile{"a.bin", sha(kA), kA.size()}}};
        ASSERT_TRUE(dl::spawn(key, dl::Kind::Voice, jobs, "Thing " + key));
    }
    auto all_have_bytes = [&] {
        for (const auto& key : keys) {
            auto e = dl::entry(key);
            if (!e || !e->running || e->done != 1000 || e->total != kA.size()) return false;
        }
        return true;
    };
    EXPECT_TRUE(testkit::wait_for(all_have_bytes, 10s));
    EXPECT_EQ(server.requests().size(), keys.size());
    for (const auto& key : keys) EXPECT_TRUE(dl::cancel(key));
    for (const auto& key : keys) {
        EXPECT_EQ(finish(key), std::nullopt) << key;
        EXPECT_EQ(dl::part_len(dir.path() / key / "a.bin"), 1000u) << key;
    }
}

TEST_F(DownloadTest, TwoDownloadsSharingAFileFetchItOnce) {
    testnet::Reply slow = body(200, kA);
    slow.delay = 300ms;
    server.push(slow);
    server.push(body(200, kB));
    auto first = list({{"a.bin", kA}});
    auto second = list({{"a.bin", kA}, {"sub/b.bin", kB}});
    ASSERT_TRUE(dl::spawn("one", dl::Kind::Voice, first, "One"));
    ASSERT_TRUE(server.wait_requests(1, 10s));
    ASSERT_TRUE(dl::spawn("two", dl::Kind::Voice, second, "Two"));
    EXPECT_EQ(finish("one"), std::nullopt);
    EXPECT_EQ(finish("two"), std::nullopt);
    EXPECT_EQ(requests_of(kPathA).size(), 1u);
    EXPECT_EQ(read_bytes(folder() / "a.bin"), kA);
    EXPECT_EQ(read_bytes(folder() / "sub/b.bin"), kB);
}

TEST_F(DownloadTest, ProgressEventsAreThrottledButTheFinalOneAlwaysGoes) {
    server.push(body(200, kA));
    ASSERT_TRUE(dl::spawn("k", dl::Kind::Voice, list({{"a.bin", kA}}), "Thing"));
    EXPECT_EQ(finish("k"), std::nullopt);
    std::lock_guard lk(m);
    // Start, the first report (no time passed on the fake clock: throttled unless final), the
    // final report, and the end state.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), "k");
    EXPECT_LE(events.size(), 4u);
}

// A generated runtime package and a runtime table that describes it, served under /pkgs.
std::string use_generated_runtime(testnet::FakeServer& server, const stdfs::path& scratch) {
    const std::string licence = "Invented licence.\n", notices = "Invented notices.\n";
    const stdfs::path zip_path = scratch / "pkg.zip";
    int ze = 0;
    zip_t* za = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &ze);
    EXPECT_NE(za, nullptr);
    EXPECT_GE(zip_file_add(za, "r/LICENSE", zip_source_buffer(za, licence.data(), licence.size(), 0), 0), 0);
    EXPECT_GE(zip_file_add(za, "r/NOTICES", zip_source_buffer(za, notices.data(), notices.size(), 0), 0), 0);
    EXPECT_EQ(zip_close(za), 0);
    const std::string package = read_bytes(zip_path);

    auto t = std::make_shared<gpu::runtime::Table>();
    t->package = "runtime.zip";
    t->package_size = package.size();
    t->package_sha256 = sha(package);
    t->version = "9.9.9";
    t->members = {{"r/LICENSE", "LICENSE.txt", licence.size(), sha(licence)},
                  {"r/NOTICES", "NOTICES.txt", notices.size(), sha(notices)}};
    t->libraries = {"libonnxruntime.so"};
    gpu::runtime::set_table(t);
    stt::Endpoints e = stt::endpoints();
    e.runtime_packages = "http://127.0.0.1:" + std::to_string(server.port()) + "/pkgs";
    stt::set_endpoints(e);
    return package;
}

TEST_F(DownloadTest, TheRuntimePackageIsFetchedAndInstalled) {
    const std::string package = use_generated_runtime(server, dir.path());
    server.push(body(200, package));
    ASSERT_TRUE(dl::spawn(dl::kRuntimeKey, dl::Kind::Runtime, dl::runtime_jobs(), "Graphics-card support"));
    EXPECT_EQ(finish(dl::kRuntimeKey), std::nullopt);
    EXPECT_TRUE(gpu::runtime::check());
    EXPECT_FALSE(stdfs::exists(gpu::runtime::package_path()));
    EXPECT_EQ(server.requests().at(0).target, "/pkgs/runtime.zip");
    const std::vector<std::string> states{"graphics-runtime", "whisper-large-v3", "whisper-turbo", "whisper-medium",
                                          "whisper-small"};
    EXPECT_EQ(last_events(states), states);
    gpu::runtime::set_table(nullptr);
}

}  // namespace

TEST_F(DownloadTest, AModelDownloadVerifiesItsFoldersThenRunsTheSpeedTest) {
    std::optional<dl::Entry> during;
    std::vector<std::string> tested;
    dl::Seams s;
    s.emit = [this](const std::string& key) {
        std::lock_guard lk(m);
        events.push_back(key);
    };
    s.speed_test = [&](const std::string& id) -> mondrel::Status {
        during = dl::entry(id);
        tested.push_back(id);
        return mondrel::err("no engine for it");
    };
    s.clock = &clock;
    dl::set_seams(s);

    // The model's own file and both support files, as start() lists them when support is missing.
    std::vector<dl::Job> list;
    list.push_back(dl::Job{server.url("/m/tiny.bin"), model_dir("whisper-tiny") / "tiny.bin",
                           ModelFile{"tiny.bin", sha(kA), kA.size()}});
    const std::string support[] = {content(700, 's'), content(900, 'S')};
    for (size_t i = 0; i < support_files().size(); ++i) {
        const std::string& name = support_files()[i].file.name;
        list.push_back(dl::Job{server.url("/s/" + name), support_dir() / name,
                               ModelFile{name, sha(support[i]), support[i].size()}});
    }
    server.push(body(200, kA));
    server.push(body(200, support[0]));
    server.push(body(200, support[1]));
    log::Capture cap;
    ASSERT_TRUE(dl::spawn("whisper-tiny", dl::Kind::Model, list, "Whisper Tiny"));
    EXPECT_EQ(finish("whisper-tiny"), std::nullopt);

    EXPECT_EQ(read_manifest(model_dir("whisper-tiny")),
              (ModelManifest{true, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_TRUE(support_ready());
    EXPECT_TRUE(is_usable("whisper-tiny"));
    EXPECT_EQ(tested, std::vector<std::string>{"whisper-tiny"});
    ASSERT_TRUE(during.has_value());
    EXPECT_TRUE(during->testing);  // the screen shows "testing" while it runs
    EXPECT_EQ(dl::entry("whisper-tiny"), std::nullopt);
    EXPECT_TRUE(cap.contains("model whisper-tiny: downloaded and verified in 0 s"));
    EXPECT_TRUE(cap.contains("model whisper-tiny: speed test failed: no engine for it"));
    std::lock_guard lk(m);
    EXPECT_EQ(events.back(), "whisper-tiny");
    EXPECT_EQ(std::count(events.begin(), events.end(), "whisper-tiny"), long(events.size()));
}

TEST_F(DownloadTest, ACardBuildInstallsTheRuntimeAndSendsTheFourWhisperStates) {
    const std::string package = use_generated_runtime(server, dir.path());
    std::vector<dl::Job> list;
    list.push_back(dl::Job{server.url("/c/enc.onnx"), gpu::variant_dir("whisper-small") / "onnx/enc.onnx",
                           ModelFile{"onnx/enc.onnx", sha(kB), kB.size()}});
    auto rt = dl::runtime_jobs();
    list.insert(list.end(), rt.begin(), rt.end());
    server.push(body(200, kB));
    server.push(body(200, package));
    ASSERT_TRUE(dl::spawn("whisper-small", dl::Kind::CardBuild, list, "Whisper Small"));
    EXPECT_EQ(finish("whisper-small"), std::nullopt);

    EXPECT_EQ(read_bytes(gpu::variant_dir("whisper-small") / "onnx/enc.onnx"), kB);
    EXPECT_TRUE(gpu::variant_installed("whisper-small"));
    EXPECT_FALSE(is_installed("whisper-small"));  // the processor build is another folder
    EXPECT_TRUE(gpu::runtime::check());
    EXPECT_FALSE(stdfs::exists(gpu::runtime::package_path()));
    EXPECT_EQ(read_runtime_manifest(gpu::runtime_dir()), (RuntimeManifest{true, "9.9.9"}));
    const std::vector<std::string> states{"whisper-small", "whisper-large-v3", "whisper-turbo", "whisper-medium",
                                          "whisper-small"};
    EXPECT_EQ(last_events(states), states);
    gpu::runtime::set_table(nullptr);
}

TEST_F(DownloadTest, APartThatIsAFolderAndADestinationUnderAFile) {
    // A ".part" that is a folder can't be written; the folder stays as it was.
    stdfs::create_directories(folder() / "a.bin.part");
    server.push(body(200, kA));
    ASSERT_TRUE(dl::spawn("k", dl::Kind::Voice, list({{"a.bin", kA}}), "Thing"));
    EXPECT_EQ(finish("k"), "Couldn't write to the models folder");
    EXPECT_TRUE(stdfs::is_directory(folder() / "a.bin.part"));
    EXPECT_FALSE(stdfs::exists(folder() / "a.bin"));
    EXPECT_FALSE(read_manifest(voice_dir()).verified);

    // A file where the destination's folder should be: no request at all.
    const size_t before = server.requests().size();
    ASSERT_TRUE(fs::write_file(folder() / "sub", "a file"));
    ASSERT_TRUE(dl::spawn("k2", dl::Kind::Voice, list({{"sub/b.bin", kB}}), "Thing"));
    EXPECT_EQ(finish("k2"), "Couldn't create the models folder");
    EXPECT_EQ(server.requests().size(), before);
    EXPECT_EQ(read_bytes(folder() / "sub"), "a file");
}

// The files arrive and check out, but the manifest that makes the folder count can't be written:
// the download fails with a sentence instead of ending as if it had worked.
TEST_F(DownloadTest, AManifestThatCannotBeWrittenFailsTheDownload) {
    struct Case {
        const char* key;
        dl::Kind kind;
        stdfs::path folder;
    };
    const Case cases[] = {
        {"voice", dl::Kind::Voice, voice_dir()},
        {"whisper-tiny", dl::Kind::Model, model_dir("whisper-tiny")},
    };
    for (const auto& c : cases) {
        // A folder in the manifest's place: the write beside it can't be renamed over it.
        stdfs::create_directories(c.folder / "qvr.json" / "in-the-way");
        std::vector<dl::Job> jobs{dl::Job{server.url(std::string("/") + c.key), c.folder / "a.bin",
                                          ModelFile{"a.bin", sha(kA), kA.size()}}};
        server.push(body(200, kA));
        log::Capture cap;
        ASSERT_TRUE(dl::spawn(c.key, c.kind, jobs, "Thing"));
        EXPECT_EQ(finish(c.key), "Couldn't write to the models folder") << c.key;
        EXPECT_EQ(read_bytes(c.folder / "a.bin"), kA) << c.key;  // the file stays for the next try
        EXPECT_FALSE(read_manifest(c.folder).verified) << c.key;
        EXPECT_FALSE(cap.contains("downloaded and verified")) << c.key;
        EXPECT_TRUE(cap.contains(std::string(c.key) + ": the manifest was not saved")) << c.key;
    }
}
