// The ZIP writer, read back by libzip's reader: entries in order with their bytes, DEFLATE, the
// fixed date, a repeated name, no entries, and an entry of many megabytes.
#include "core/zip.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace mondrel {
namespace {

struct Read {
    std::string name;
    std::string bytes;
    uint16_t method = 0;
    time_t mtime = 0;
};

// Every entry of the archive in its order, or a failure naming libzip's complaint.
std::vector<Read> read_back(const std::string& archive) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &err);
    zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err) : nullptr;
    EXPECT_NE(za, nullptr) << zip_error_strerror(&err);
    zip_error_fini(&err);
    std::vector<Read> out;
    if (!za) {
        zip_source_free(src);
        return out;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        EXPECT_EQ(zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st), 0);
        Read r{st.name, std::string(static_cast<size_t>(st.size), '\0'), st.comp_method, st.mtime};
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        EXPECT_NE(f, nullptr) << r.name;
        if (f) {
            // Reading to the end checks the CRC.
            EXPECT_EQ(zip_fread(f, r.bytes.data(), r.bytes.size()), static_cast<zip_int64_t>(r.bytes.size()));
            char more;
            EXPECT_EQ(zip_fread(f, &more, 1), 0) << zip_strerror(za);
            zip_fclose(f);
        }
        out.push_back(std::move(r));
    }
    zip_discard(za);
    return out;
}

time_t local_1980() {
    std::tm tm{};
    tm.tm_year = 80;
    tm.tm_mday = 1;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

TEST(ZipWriter, EntriesInOrderDeflatedWithTheirBytesAndDate) {
    const std::string binary("\x89PNG\r\n\x1a\n\0\0\xff", 11);
    zip::Entries e;
    e.add("[Content_Types].xml", "<Types/>");
    e.add("word/document.xml", std::string(100'000, 'a'));
    e.add_view("word/media/image2.png", binary);
    e.add("Ünïcode/名前.txt", "");
    const auto fixed = zip::write(e.list(), {.level = 6, .time = zip::kDosEpoch});
    ASSERT_TRUE(fixed.ok()) << fixed.error().message;
    const auto got = read_back(*fixed);
    ASSERT_EQ(got.size(), 4u);
    const std::vector<std::string> names{"[Content_Types].xml", "word/document.xml", "word/media/image2.png",
                                         "Ünïcode/名前.txt"};
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].name, names[i]);
        EXPECT_EQ(got[i].bytes, std::string(e.list()[i].bytes)) << names[i];
        EXPECT_EQ(got[i].mtime, local_1980()) << names[i];
    }
    EXPECT_EQ(got[1].method, ZIP_CM_DEFLATE);
    EXPECT_LT(fixed->size(), 2'000u);  // the repeated letter really was compressed
    // The same entries written again are the same bytes.
    EXPECT_EQ(zip::write(e.list(), {.level = 6, .time = zip::kDosEpoch}).value(), *fixed);

    // Without a fixed time every entry is dated now (DOS time counts in two-second steps).
    const time_t before = std::time(nullptr);
    const auto now = zip::write(e.list());
    ASSERT_TRUE(now.ok());
    for (const auto& r : read_back(*now)) {
        EXPECT_GE(r.mtime, before - 2) << r.name;
        EXPECT_LE(r.mtime, std::time(nullptr) + 2) << r.name;
    }
}

TEST(ZipWriter, ALaterEntryOfTheSameNameReplacesTheEarlierInItsPlace) {
    zip::Entries e;
    e.add("settings.json", "old");
    e.add("tags.json", "[]");
    e.add("settings.json", "new");
    const auto got = read_back(zip::write(e.list()).value());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, "settings.json");
    EXPECT_EQ(got[0].bytes, "new");
    EXPECT_EQ(got[1].name, "tags.json");
}

TEST(ZipWriter, NoEntriesIsAnEmptyArchiveNotAnEmptyFile) {
    const auto bytes = zip::write({});
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;
    EXPECT_EQ(bytes->size(), 22u);  // the end-of-directory record alone
    EXPECT_TRUE(read_back(*bytes).empty());
}

TEST(ZipWriter, AnEntryOfManyMegabytesComesBackWhole) {
    // 24 MiB of text that does not repeat in short runs.
    std::string big(24u << 20, '\0');
    uint32_t x = 2463534242u;
    for (char& ch : big) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        ch = static_cast<char>('a' + x % 16);
    }
    zip::Entries e;
    e.add_view("notes.txt", big);
    e.add("small.txt", "end");
    const auto bytes = zip::write(e.list(), {.level = 1, .time = std::nullopt});
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;
    EXPECT_LT(bytes->size(), big.size());
    const auto got = read_back(*bytes);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].bytes == big);
    EXPECT_EQ(got[1].bytes, "end");
}

}  // namespace
}  // namespace mondrel
