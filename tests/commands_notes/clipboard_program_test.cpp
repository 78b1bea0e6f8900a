// Pictures copied during a meeting in the running program: a headless test copy on a private
// Xvfb records from its test feed while xclip offers pictures on the X clipboard.
#include <gtest/gtest.h>

#include "hotkey/xtestkit.hpp"
#include "testkit/program.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
using testkit::wait_for;

namespace {

// The images folder of the first note folder that has one.
std::optional<stdfs::path> images_folder(const stdfs::path& notes) {
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(notes, ec))
        if (stdfs::is_directory(e.path() / "images", ec)) return e.path() / "images";
    return std::nullopt;
}

std::vector<stdfs::path> files_in(const stdfs::path& dir) {
    std::vector<stdfs::path> out;
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(dir, ec)) out.push_back(e.path());
    return out;
}

}  // namespace

TEST(ClipboardProgram, APictureCopiedWhileRecordingLandsInTheNote) {
    xtest::Xvfb x;
    ASSERT_TRUE(x.ok());
    testkit::TempDir d;
    const stdfs::path data = d / "data", feed = d / "feed", notes = d / "Notes";
    stdfs::create_directories(data);
    stdfs::create_directories(feed);
    std::string pcm;
    for (int i = 0; i < 16000 * 20; ++i) pcm += (i % 40 < 20) ? std::string("\x10\x27", 2) : std::string("\xf0\xd8", 2);
    testkit::write_text(feed / "mic.pcm", pcm);
    testkit::write_text(feed / "them.pcm", pcm);
    testkit::write_text(data / "settings.json",
                        R"({"schema": 8, "notes": {"live_transcript": false, "folder": ")" + notes.string() + R"("}})");
    testkit::HeadlessOptions o;
    o.env = {{"MONDREL_FAKE_NOTES", feed.string()}, {"MONDREL_TONES_SILENT", "1"}};
    o.unset = {"MONDREL_TEST_HANDOFF", "MONDREL_PILL_DEMO"};  // DISPLAY stays: the private Xvfb
    o.bridge_limit = 20s;
    o.read_limit = 30s;
    testkit::HeadlessProgram p(data, d.path(), o);
    ASSERT_TRUE(p.ready()) << p.error();
    ASSERT_TRUE(wait_for([&] { return p.post("notes_stop").body == "null"; }, 20s));
    ASSERT_EQ(p.post("notes_record").body, "1");

    // The watcher's first look happens on its own thread; what it sees there is never added, so
    // keep copying new pictures until one lands.
    std::vector<int> owners;
    std::vector<std::string> offered;
    std::optional<stdfs::path> images;
    ASSERT_TRUE(wait_for(
        [&] {
            images = images_folder(notes);
            if (images && !files_in(*images).empty()) return true;
            offered.push_back(std::string("\x89PNG\r\n\x1a\n", 8) + "picture " + std::to_string(offered.size()));
            owners.push_back(xtest::xclip_own(offered.back(), "image/png"));
            return false;
        },
        20s));
    const auto saved = files_in(*images);
    ASSERT_EQ(saved.size(), 1u);
    const std::string name = saved[0].filename().string();
    EXPECT_TRUE(name.ends_with(".png") && name.find(" at 0m") != std::string::npos) << name;
    const std::string bytes = testkit::read_text(saved[0]);
    EXPECT_NE(std::find(offered.begin(), offered.end(), bytes), offered.end());

    // The note lists it (just after the file is written): the program serves it by name, and
    // says where it came from.
    EXPECT_TRUE(wait_for([&] {
        auto served = p.post("notes_image_bytes", R"({"id":1,"file":")" + name + R"("})");
        return served.status == 200 && served.body == bytes;
    }, 5s));
    const stdfs::path log = data / "logs" / "mondrel.log";
    EXPECT_TRUE(wait_for([&] { return testkit::lines_with(log, "note 1: image saved (0 KB, clipboard)") == 1; }, 5s))
        << testkit::read_text(log);

    EXPECT_EQ(p.post("notes_stop").body, "1");
    for (int pid : owners)
        if (pid > 0) xtest::stop_process(pid);
}
