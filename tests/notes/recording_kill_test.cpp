// A recording killed mid-way keeps its row and all but the last two seconds of both sides' audio
// for the next start to finish.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <vector>

#include "core/process.hpp"
#include "notes/db.hpp"
#include "notes/store.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::notes {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A feed of `seconds` of 16 kHz samples that no two sides or moments share: a rising tone per side.
std::vector<int16_t> feed(int side, int seconds) {
    std::vector<int16_t> out(size_t(seconds) * 16000);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = int16_t(8000.0 * std::sin(double(i) * (0.01 + 0.005 * side + double(i) * 1e-9)));
    return out;
}

void write_feed(const fs::path& p, const std::vector<int16_t>& v) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * 2));
}

std::vector<int16_t> read_pcm(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

TEST(RecordingKill, AKilledRecordingKeepsItsRowAndAllButTheLastTwoSeconds) {
    testkit::TempDir dir;
    const fs::path data = dir.path() / "data", fake = dir.path() / "fake";
    fs::create_directories(data);
    fs::create_directories(fake);
    const auto mic = feed(0, 60), them = feed(1, 60);
    write_feed(fake / "mic.pcm", mic);
    write_feed(fake / "them.pcm", them);

    proc::Options o;
    o.capture_output = false;
    o.output_file = dir.path() / "out.txt";
    o.env_set = {{"MONDREL_FAKE_NOTES", fake.string()}, {"MONDREL_DATA_DIR", data.string()}};
    auto pid = proc::spawn_detached({RECORDING_KILL_CHILD, data.string()}, o);
    ASSERT_TRUE(pid.ok());
    std::string printed;
    ASSERT_TRUE(testkit::wait_for([&] { return (printed = testkit::read_text(dir.path() / "out.txt")).find('\n') !=
                                               std::string::npos; },
                                  20s))
        << printed;
    const auto started = std::chrono::steady_clock::now();
    const int64_t id = std::stoll(printed);
    const fs::path spool = data / "notes-spool" / std::to_string(id);
    // Killed once the spool holds three seconds of each side.
    auto size_of = [](const fs::path& p) {
        std::error_code ec;
        auto n = fs::file_size(p, ec);
        return ec ? uintmax_t(0) : n;
    };
    ASSERT_TRUE(testkit::wait_for([&] { return size_of(spool / "mic.pcm") >= 96000 && size_of(spool / "them.pcm") >= 96000; },
                                  30s));
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    const auto killed = std::chrono::steady_clock::now();
    auto status = testkit::wait_child(*pid, 10s);
    ASSERT_TRUE(status);
    const auto ran_ms = std::chrono::duration_cast<std::chrono::milliseconds>(killed - started).count();

    for (const auto& [name, want] : {std::pair{"mic.pcm", &mic}, std::pair{"them.pcm", &them}}) {
        SCOPED_TRACE(name);
        const auto got = read_pcm(spool / name);
        EXPECT_GE(int64_t(got.size()), (ran_ms - 2000) * 16);
        ASSERT_LE(got.size(), want->size());
        // A feed that began late (a loaded machine) is preceded by the silence the recording kept
        // for that time; the feed's own first sample is a zero too.
        size_t lead = 0;
        while (lead < got.size() && got[lead] == 0) ++lead;
        lead = lead > 0 ? lead - 1 : 0;
        EXPECT_LE(lead, size_t(16000)) << "more than a second of silence before the feed";
        // The feed goes in as value × 2^-15 and is stored as trunc(x × 32767).
        size_t same = 0;
        while (lead + same < got.size() && same < want->size() &&
               got[lead + same] == int16_t(float((*want)[same]) / 32768.0f * 32767.0f))
            ++same;
        EXPECT_EQ(lead + same, got.size());
    }
    auto db = open_notes_db(data / "notes.db");
    ASSERT_TRUE(db.ok());
    auto note = load_note(**db, id);
    ASSERT_TRUE(note.ok() && *note);
    EXPECT_EQ((*note)->status, "recording");
}

}  // namespace
}  // namespace mondrel::notes
