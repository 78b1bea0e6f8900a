// Quitting the running program while it moves the recordings folder: a headless test copy
// driven over its bridge, ended by SIGTERM once the first copies are in the new folder.
#include <gtest/gtest.h>

#include <fstream>

#include "core/json.hpp"
#include "testkit/program.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

size_t count_in(const stdfs::path& dir) {
    std::error_code ec;
    size_t n = 0;
    for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

// The program ends with 0 within 5 s, and every recording is whole exactly once: in the old
// folder when the stop called the move off (the setting still names it), in the new one when
// the move finished first (the setting names that).
TEST(MoveInTheProgram, QuitDuringAMoveLosesNoRecording) {
    testkit::TempDir d;
    const stdfs::path old_root = d / "old", new_root = d / "new";
    stdfs::create_directories(old_root / "Transcribe");
    constexpr int kFiles = 20000;  // far more than the end takes to reach the move
    for (int i = 0; i < kFiles; ++i) {
        std::ofstream(old_root / "Transcribe" / ("qvr-" + std::to_string(i) + ".ogg")) << "opus " << i;
    }
    testkit::HeadlessOptions o;
    o.read_limit = 20s;
    testkit::HeadlessProgram run(d / "data", d.path(), o);
    ASSERT_TRUE(run.ready()) << run.error();
    auto post = [&](const std::string& body) { return run.post("recordings_change", body).body; };
    ASSERT_TRUE(testkit::wait_for([&] { return post(R"({"folder":")" + old_root.string() + R"(","mode":"fresh"})") == "null"; },
                                  20s));
    EXPECT_EQ(post(R"({"folder":")" + new_root.string() + R"(","mode":"move"})"), "null");
    ASSERT_TRUE(testkit::wait_for([&] { return count_in(new_root / "Transcribe") > 0; }, 20s));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(run.end(15s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);

    const bool called_off = testkit::lines_with(d / "data" / "logs" / "mondrel.log", "moving recordings called off") > 0;
    const stdfs::path kept = (called_off ? old_root : new_root) / "Transcribe";
    const stdfs::path other = (called_off ? new_root : old_root) / "Transcribe";
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "qvr-" + std::to_string(i) + ".ogg";
        ASSERT_EQ(testkit::read_text(kept / name), "opus " + std::to_string(i)) << name;
        ASSERT_FALSE(stdfs::exists(other / name)) << name;
    }
    auto settings = json::parse(testkit::read_text(d / "data" / "settings.json"));
    ASSERT_TRUE(settings);
    EXPECT_EQ((*settings)["recordings"]["folder"], (called_off ? old_root : new_root).string());
    std::printf("the move was %s\n", called_off ? "called off part way" : "finished before the end reached it");
}

}  // namespace
