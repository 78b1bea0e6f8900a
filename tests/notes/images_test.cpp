#include "notes/images.hpp"

#include <gtest/gtest.h>

#include "edit_fixture.hpp"
#include "notes/store.hpp"

using namespace mondrel;
using namespace mondrel::notes;
using namespace mondrel::notes::testing;
namespace stdfs = std::filesystem;

namespace {

const std::string kPng("\x89PNG\r\n\x1a\nimage", 13);

// A temporary trigger refusing one kind of statement on the notes table.
void refuse(Engine& f, const std::string& what) {
    auto g = f.core->db_lock.lock();
    ASSERT_TRUE((***g).exec("CREATE TEMP TRIGGER refuse BEFORE " + what +
                            " ON notes BEGIN SELECT RAISE(ABORT, 'disk said no'); END").ok());
}

std::vector<std::string> files_in(const stdfs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(ImageFileStem, ClockTimeOfTheMeetingPlusTheOffset) {
    struct Case {
        const char* created_at;
        uint64_t offset_ms;
        const char* stem;
    };
    const Case cases[] = {
        {"2026-12-16T14:25:00+01:00", 187'000, "1428 at 3m07s"},   // its own offset, not UTC
        {"2026-12-16T14:25:00Z", 999, "1425 at 0m00s"},
        {"2026-12-16T14:25:59.900+00:00", 200, "1426 at 0m00s"},   // the fraction counts
        {"2026-12-16T23:59:00-05:00", 3'725'000, "0101 at 62m05s"},  // past midnight; minutes not padded
        {"yesterday", 61'000, "0000 at 1m01s"},
        {"", 0, "0000 at 0m00s"},
    };
    for (const auto& c : cases) EXPECT_EQ(image_file_stem(c.created_at, c.offset_ms), c.stem) << c.created_at;
}

TEST(AddImage, SavesTheFileListsItInOrderAndTakesTheNextFreeName) {
    Engine f;
    Note n = Engine::sample();
    n.created_at = "2026-12-16T14:25:00+00:00";
    n.images = {Image{"early.png", 1000, "", "clipboard"}, Image{"late.png", 500'000, "", "clipboard"}};
    int64_t id = f.insert(n);
    const size_t before = f.events();

    auto first = add_image(f.e(), id, kPng, 187'000, "paste");
    ASSERT_TRUE(first.ok()) << first.error().message;
    EXPECT_EQ(*first, "1428 at 3m07s.png");
    auto second = add_image(f.e(), id, "\xFF\xD8jpeg", 187'400, "drop");
    ASSERT_TRUE(second.ok()) << second.error().message;
    EXPECT_EQ(*second, "1428 at 3m07s-2.png");  // always .png, whatever the bytes

    Note stored = f.stored(id);
    const stdfs::path images = stdfs::path(stored.folder) / "images";
    EXPECT_EQ(testkit::read_text(images / *first), kPng);
    EXPECT_EQ(testkit::read_text(images / *second), "\xFF\xD8jpeg");
    std::vector<std::string> order;
    for (const auto& i : stored.images) order.push_back(i.file + "/" + i.source);
    EXPECT_EQ(order, (std::vector<std::string>{"early.png/clipboard", "1428 at 3m07s.png/paste",
                                               "1428 at 3m07s-2.png/drop", "late.png/clipboard"}));
    EXPECT_TRUE(f.written(id));  // a ready note: webhooks report the change
    EXPECT_EQ(f.events(), before + 2);
    EXPECT_NE(testkit::read_text(stdfs::path(stored.folder) / "summary.md").find("3m07s-2.png"), std::string::npos);

    EXPECT_EQ(add_image(f.e(), id + 50, kPng, 0, "paste").error().message, "Note not found");
}

TEST(AddImage, ANoteThatCannotBeSavedKeepsNoFile) {
    Engine f;
    int64_t id = f.insert(Engine::sample());
    ASSERT_TRUE(edit_note(f.e(), id, [](Note&) {}).ok());
    const stdfs::path images = stdfs::path(f.stored(id).folder) / "images";
    refuse(f, "UPDATE");

    auto r = add_image(f.e(), id, kPng, 5000, "paste");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Couldn't save the image: disk said no");
    EXPECT_EQ(files_in(images), std::vector<std::string>{});
    EXPECT_TRUE(f.stored(id).images.empty());
}

TEST(AddImage, AnImagesFolderThatCannotBeMadeIsTheSystemsError) {
    Engine f;
    int64_t id = f.insert(Engine::sample());
    ASSERT_TRUE(edit_note(f.e(), id, [](Note&) {}).ok());
    testkit::write_text(stdfs::path(f.stored(id).folder) / "images", "a file in the way");
    auto r = add_image(f.e(), id, kPng, 0, "paste");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find("(os error "), std::string::npos) << r.error().message;
}

TEST(AddImage, ANewImageGoesAfterThoseAtTheSameMoment) {
    Engine f;
    Note n = Engine::sample();
    n.images = {Image{"a.png", 1000, "", "clipboard"}, Image{"b.png", 1000, "", "clipboard"},
                Image{"c.png", 1001, "", "clipboard"}};
    int64_t id = f.insert(n);
    auto added = add_image(f.e(), id, kPng, 1000, "clipboard");
    ASSERT_TRUE(added.ok()) << added.error().message;
    std::vector<std::string> order;
    for (const auto& i : f.stored(id).images) order.push_back(i.file);
    EXPECT_EQ(order, (std::vector<std::string>{"a.png", "b.png", *added, "c.png"}));
}
