#include "core/installed.hpp"
#include "local/gpu/runtime.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "local/digest.hpp"
#include "local/engine.hpp"
#include "local/gpu/ortdyn.hpp"
#include "local/models.hpp"
#include "local/speech_fixture.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::local;
namespace rt = mondrel::local::gpu::runtime;
namespace od = mondrel::local::gpu::ortdyn;

namespace {

const stdfs::path kOrtLibrary = MONDREL_ORT_LIBRARY;
const std::string kLicense = "Invented licence text for the test runtime.\n";
const std::string kNotices = "Invented notices.\nSecond line.\n";

std::string read_bytes(const stdfs::path& p) {
    auto r = fs::read_file(p);
    return r ? *r : std::string();
}

// A ZIP of named entries, each either bytes or a file copied in (stored, not compressed).
struct Entry {
    std::string name;
    std::string bytes;
    stdfs::path file;
};

void make_zip(const stdfs::path& path, const std::vector<Entry>& entries) {
    int ze = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &ze);
    ASSERT_NE(za, nullptr);
    for (const auto& e : entries) {
        zip_source_t* src = e.file.empty() ? zip_source_buffer(za, e.bytes.data(), e.bytes.size(), 0)
                                           : zip_source_file(za, e.file.c_str(), 0, -1);
        ASSERT_NE(src, nullptr);
        zip_int64_t i = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(i, 0);
        zip_set_file_compression(za, zip_uint64_t(i), e.file.empty() ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
}

std::string sha(std::string_view bytes) {
    Sha256 h;
    h.update(bytes);
    return h.hex();
}

// The table of a package made from the pinned runtime library and two texts.
std::shared_ptr<rt::Table> test_table() {
    static const std::string lib_sha = *file_sha256(kOrtLibrary);
    auto t = std::make_shared<rt::Table>();
    t->package = "test-runtime-1.28.2.zip";
    t->package_sha256 = std::string(64, '0');
    t->version = "1.28.2";
    t->members = {
        {"pkg/lib/libonnxruntime.so", "libonnxruntime.so", stdfs::file_size(kOrtLibrary), lib_sha},
        {"pkg/LICENSE", "LICENSE-onnxruntime.txt", kLicense.size(), sha(kLicense)},
        {"pkg/NOTICES.txt", "NOTICES-onnxruntime.txt", kNotices.size(), sha(kNotices)},
    };
    t->libraries = {"libonnxruntime.so"};
    return t;
}

std::vector<Entry> good_entries() {
    return {{"pkg/lib/libonnxruntime.so", "", kOrtLibrary},
            {"pkg/LICENSE", kLicense, {}},
            {"pkg/NOTICES.txt", kNotices, {}},
            {"pkg/other/ignored.txt", "never read", {}}};
}

class GpuRuntimeTest : public ::testing::Test {
protected:
    Installed<rt::RuntimeSlot> slot;
    void SetUp() override { rt::set_table(test_table()); }
    void TearDown() override { rt::set_table(nullptr); }
    stdfs::path folder() const { return gpu::runtime_dir(); }
    // Extracts the good package into the runtime folder and writes the manifest.
    void install() {
        stdfs::create_directories(folder());
        make_zip(rt::package_path(), good_entries());
        ASSERT_TRUE(rt::finish_install());
    }
    rt::RuntimePtr loaded() {
        auto r = rt::load();
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        return r ? *r : nullptr;
    }

    testkit::TempDir dir;
    testkit::ScopedEnv models_env{"MONDREL_MODELS_DIR", dir.path().string()};
};

TEST_F(GpuRuntimeTest, CheckNeedsTheVersionVerifiedAndEveryFileAtItsSize) {
    install();
    EXPECT_TRUE(rt::check());
    EXPECT_FALSE(stdfs::exists(rt::package_path()));  // the package is gone after the install
    EXPECT_EQ(read_runtime_manifest(folder()), (RuntimeManifest{true, "1.28.2"}));

    ASSERT_TRUE(fs::write_file(folder() / "qvr.json", R"({"version":"1.28.1","verified":true})"));
    EXPECT_FALSE(rt::check());
    ASSERT_TRUE(fs::write_file(folder() / "qvr.json", R"({"version":"1.28.2","extra":1})"));
    EXPECT_FALSE(rt::check());
    ASSERT_TRUE(fs::write_file(folder() / "qvr.json", R"({"version":"1.28.2","verified":true,"extra":1})"));
    EXPECT_TRUE(rt::check());

    // The table in use decides: the built-in one has no digests, so nothing counts as verified.
    rt::set_table(nullptr);
    EXPECT_FALSE(rt::check());
    rt::set_table(test_table());

    const auto lib = folder() / "libonnxruntime.so";
    stdfs::resize_file(lib, stdfs::file_size(lib) - 1);
    EXPECT_FALSE(rt::check());
    stdfs::remove(lib);
    stdfs::create_directory(lib);
    EXPECT_FALSE(rt::check());
    auto r = rt::load();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Graphics-card support isn't downloaded");
}

TEST_F(GpuRuntimeTest, LoadsOnceAndSharesTheRuntimeEvenAfterTheFolderIsGone) {
    install();
    log::Capture cap;
    rt::RuntimePtr first = loaded();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->version(), "1.28.2");
    EXPECT_TRUE(cap.contains("graphics runtime: ONNX Runtime 1.28.2 loaded"));
    stdfs::remove_all(folder());
    rt::RuntimePtr second = loaded();
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(rt::loaded_version(), "1.28.2");

    // Taken out only while nothing else holds it.
    EXPECT_FALSE(rt::take_out());
    EXPECT_EQ(rt::loaded_version(), "1.28.2");
    first.reset();
    second.reset();
    EXPECT_TRUE(rt::take_out());
    EXPECT_EQ(rt::loaded_version(), std::nullopt);
}

TEST_F(GpuRuntimeTest, ALibraryThatIsNotAnOnnxRuntimeLeavesTheSlotEmpty) {
    install();
    const auto lib = folder() / "libonnxruntime.so";
    const uint64_t size = stdfs::file_size(lib);

    // A real shared library without the runtime's entry point, padded to the table's size.
    stdfs::path other = "/lib/x86_64-linux-gnu/libz.so.1";
    ASSERT_TRUE(stdfs::exists(other));
    stdfs::copy_file(stdfs::canonical(other), lib, stdfs::copy_options::overwrite_existing);
    stdfs::resize_file(lib, size);
    auto r = rt::load();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "libonnxruntime.so isn't an ONNX Runtime");
    EXPECT_EQ(rt::loaded_version(), std::nullopt);

    // Not a library at all, of the right size.
    ASSERT_TRUE(fs::write_file(lib, std::string(size, 'x')));
    r = rt::load();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind("libonnxruntime.so didn't load (", 0), 0u) << r.error().message;

    // The next load tries again and succeeds once the file is right.
    stdfs::copy_file(kOrtLibrary, lib, stdfs::copy_options::overwrite_existing);
    EXPECT_TRUE(loaded());
    EXPECT_EQ(rt::load_library(folder(), "absent.so").error().message, "absent.so is missing");
}

// A runtime copy of our own, beside the one the speech library loaded.
class OrtDynTest : public ::testing::Test {
protected:
    void SetUp() override {
        stdfs::copy_file(kOrtLibrary, dir.path() / "libonnxruntime.so");
        auto r = rt::load_from(dir.path(), *test_table());
        ASSERT_TRUE(r) << r.error().message;
        runtime = *r;
    }
    od::SessionPtr session(const std::string& name, od::Device d = od::Device::processor(0)) {
        auto s = od::open_session(runtime, speech_test::models() / "ort", name, d);
        EXPECT_TRUE(s) << (s ? "" : s.error().message);
        return s ? *s : nullptr;
    }
    // Runs a one-input, one-output session on x.
    Result<std::vector<std::pair<std::string, od::Value>>> run(const od::SessionPtr& s, std::vector<int64_t> shape,
                                                                std::vector<float> x, od::Place place) {
        auto t = od::tensor(runtime, std::move(shape), std::move(x));
        if (!t) return t.error();
        auto b = od::Binding::create(s);
        if (!b) return b.error();
        if (auto st = b->input(s->inputs()[0], t->value()); !st) return st.error();
        if (auto st = b->output(s->outputs()[0], place); !st) return st.error();
        return std::move(*b).run();
    }

    testkit::TempDir dir;
    rt::RuntimePtr runtime;
};

TEST_F(OrtDynTest, AnAffineModelGivesExactNumbersBesideTheSpeechLibrarysRuntime) {
    EXPECT_EQ(runtime_version(), "1.13.8");  // the speech library and its own runtime are loaded too
    for (od::Device d : {od::Device::processor(0), od::Device::card(0)}) {
        auto s = session("affine.onnx", d);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->inputs(), std::vector<std::string>{"x"});
        EXPECT_EQ(s->outputs(), std::vector<std::string>{"y"});
        // The card place binds processor memory on a runtime without a card provider.
        auto out = run(s, {2, 4}, {1, 0, 0, 0, 0, 1, 1, 1}, d.kind == 0 ? od::Place::Card : od::Place::Processor);
        ASSERT_TRUE(out) << out.error().message;
        ASSERT_EQ(out->size(), 1u);
        EXPECT_EQ((*out)[0].first, "y");
        auto y = od::scores((*out)[0].second, 6);
        ASSERT_TRUE(y);
        EXPECT_EQ(*y, (std::vector<float>{0.5f, 0.5f, 3.0f, 18.5f, 20.5f, 25.0f}));
    }
}

TEST_F(OrtDynTest, NamesErrorsAndScoreTypes) {
    auto s = session("affine.onnx");
    auto b = od::Binding::create(s);
    ASSERT_TRUE(b);
    auto t = od::tensor(runtime, {1, 4}, std::vector<float>{1, 2, 3, 4});
    ASSERT_TRUE(t);
    EXPECT_EQ(b->input(std::string("x\0y", 3), t->value()).error().message, "bad name");
    EXPECT_EQ(b->output(std::string("y\0", 2), od::Place::Processor).error().message, "bad name");
    // A wrong rank is the runtime's own message, unchanged.
    auto bad = run(s, {4}, {1, 2, 3, 4}, od::Place::Processor);
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().message.empty());

    // Scores: the last row of 1 x 4 x 5.
    std::vector<float> x(20);
    for (size_t i = 0; i < x.size(); ++i) x[i] = float(i) - 0.25f;
    auto out = run(session("scores-float.onnx"), {1, 4, 5}, x, od::Place::Processor);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(*od::scores((*out)[0].second, 5), (std::vector<float>{14.75f, 15.75f, 16.75f, 17.75f, 18.75f}));
    EXPECT_EQ(od::scores((*out)[0].second, 21).error().message, "The graphics card returned too few scores");

    std::vector<float> h(20, 0.0f);
    h[15] = std::ldexp(1.0f, -24);  // smallest subnormal half
    h[16] = std::numeric_limits<float>::infinity();
    h[17] = -2.5f;
    h[18] = 65504.0f;
    h[19] = std::ldexp(1023.0f, -24);  // largest subnormal half
    out = run(session("scores-half.onnx"), {1, 4, 5}, h, od::Place::Processor);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(*od::scores((*out)[0].second, 5), (std::vector<float>(h.begin() + 15, h.end())));

    out = run(session("scores-int.onnx"), {1, 4, 5}, x, od::Place::Processor);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(od::scores((*out)[0].second, 5).error().message,
              "The graphics card returned scores in a type we don't read");
}

TEST_F(OrtDynTest, ACorruptModelIsTheRuntimesMessage) {
    auto s = od::open_session(runtime, speech_test::models() / "ort", "corrupt.onnx", od::Device::processor(2));
    ASSERT_FALSE(s);
    EXPECT_FALSE(s.error().message.empty());
    auto missing = od::open_session(runtime, speech_test::models() / "ort", "absent.onnx", od::Device::processor(1));
    EXPECT_FALSE(missing);
}

TEST(HalfFloat, WidensExactly) {
    struct Case {
        uint16_t half;
        float value;
    };
    const Case cases[] = {{0x0000, 0.0f},      {0x3C00, 1.0f},        {0xC000, -2.0f},
                          {0x0001, std::ldexp(1.0f, -24)},           {0x03FF, std::ldexp(1023.0f, -24)},
                          {0x0400, std::ldexp(1.0f, -14)},           {0x7BFF, 65504.0f},
                          {0x7C00, std::numeric_limits<float>::infinity()},
                          {0xFC00, -std::numeric_limits<float>::infinity()}};
    for (const auto& c : cases) EXPECT_EQ(od::half_to_float(c.half), c.value) << std::hex << c.half;
    EXPECT_TRUE(std::isnan(od::half_to_float(0x7E00)));
    EXPECT_TRUE(std::signbit(od::half_to_float(0x8000)));
}

class ExtractTest : public GpuRuntimeTest {
protected:
    stdfs::path package() const { return dir.path() / "package.zip"; }
    Status extract(const std::vector<Entry>& entries) {
        make_zip(package(), entries);
        return rt::extract(package(), folder());
    }
};

TEST_F(ExtractTest, AMissingMemberLeavesTheEarlierOnesAndNamesIt) {
    auto entries = good_entries();
    entries.erase(entries.begin() + 2);
    log::Capture cap;
    auto s = extract(entries);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "A downloaded file was damaged; try again");
    EXPECT_TRUE(stdfs::exists(folder() / "libonnxruntime.so"));
    EXPECT_EQ(read_bytes(folder() / "LICENSE-onnxruntime.txt"), kLicense);
    EXPECT_FALSE(stdfs::exists(folder() / "NOTICES-onnxruntime.txt"));
    EXPECT_FALSE(stdfs::exists(folder() / "NOTICES-onnxruntime.txt.part"));
    EXPECT_TRUE(cap.contains("graphics runtime: NOTICES-onnxruntime.txt failed: "));
}

TEST_F(ExtractTest, SizeAndDigestChecksKeepAnOldCopyInPlace) {
    stdfs::create_directories(folder());
    ASSERT_TRUE(fs::write_file(folder() / "LICENSE-onnxruntime.txt", "old licence"));

    // A declared size that differs from the table: nothing written for it.
    auto entries = good_entries();
    entries[1].bytes = kLicense + "!";
    log::Capture cap;
    EXPECT_FALSE(extract(entries));
    EXPECT_TRUE(cap.contains("graphics runtime: LICENSE-onnxruntime.txt failed: size " +
                             std::to_string(kLicense.size() + 1) + " is not " + std::to_string(kLicense.size())));
    EXPECT_FALSE(stdfs::exists(folder() / "LICENSE-onnxruntime.txt.part"));

    // The right size, other bytes: the .part goes and the old file stays.
    entries[1].bytes = std::string(kLicense.size(), 'z');
    EXPECT_FALSE(extract(entries));
    EXPECT_TRUE(cap.contains("graphics runtime: LICENSE-onnxruntime.txt failed: checksum"));
    EXPECT_FALSE(stdfs::exists(folder() / "LICENSE-onnxruntime.txt.part"));
    EXPECT_EQ(read_bytes(folder() / "LICENSE-onnxruntime.txt"), "old licence");

    // The good copy replaces it.
    EXPECT_TRUE(extract(good_entries()));
    EXPECT_EQ(read_bytes(folder() / "LICENSE-onnxruntime.txt"), kLicense);
    EXPECT_EQ(read_bytes(folder() / "NOTICES-onnxruntime.txt"), kNotices);
    EXPECT_FALSE(stdfs::exists(folder() / "ignored.txt"));
}

TEST_F(ExtractTest, PackageAndFolderFailures) {
    EXPECT_EQ(rt::extract(dir.path() / "absent.zip", folder()).error().message, "Couldn't read the download");
    ASSERT_TRUE(fs::write_file(package(), "this is not a zip archive"));
    EXPECT_EQ(rt::extract(package(), folder()).error().message, "A downloaded file was damaged; try again");

    make_zip(package(), good_entries());
    ASSERT_TRUE(fs::write_file(dir.path() / "a-file", "x"));
    EXPECT_EQ(rt::extract(package(), dir.path() / "a-file" / "graphics-runtime").error().message,
              "Couldn't create the folder");
}

TEST_F(ExtractTest, FinishInstallDeletesThePackageAndWritesNoManifestOnFailure) {
    stdfs::create_directories(folder());
    auto entries = good_entries();
    entries.pop_back();
    entries.pop_back();
    make_zip(rt::package_path(), entries);
    auto s = rt::finish_install();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "A downloaded file was damaged; try again");
    EXPECT_FALSE(stdfs::exists(rt::package_path()));
    EXPECT_FALSE(stdfs::exists(folder() / "qvr.json"));

    // A manifest that can't be written.
    make_zip(rt::package_path(), good_entries());
    stdfs::create_directories(folder() / "qvr.json" / "blocked");
    EXPECT_EQ(rt::finish_install().error().message, "Couldn't save the graphics-card support");
}

}  // namespace
