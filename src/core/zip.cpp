#include "core/zip.hpp"

#include <zip.h>

#include <cassert>

namespace mondrel::zip {

namespace {

Error error_of(zip_error_t* e) { return Error(zip_error_strerror(e)); }

}  // namespace

Result<std::string> write(std::span<const Entry> entries, const Options& options) {
    assert(options.level <= 9);
    // libzip treats an archive left without entries as one to delete and leaves no bytes at all;
    // an empty ZIP file is its end-of-directory record alone.
    if (entries.empty()) return std::string("PK\x05\x06", 4) + std::string(18, '\0');
    zip_error_t err;
    zip_error_init(&err);
    // An empty buffer the archive is written into; kept past zip_close to read the bytes back.
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
    if (!out) {
        Error e = error_of(&err);
        zip_error_fini(&err);
        return e;
    }
    zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &err);
    if (!za) {
        Error e = error_of(&err);
        zip_error_fini(&err);
        zip_source_free(out);
        return e;
    }
    zip_error_fini(&err);
    zip_source_keep(out);
    auto fail = [&]() -> Result<std::string> {
        Error e(zip_strerror(za));
        zip_discard(za);
        zip_source_free(out);
        return e;
    };
    for (const Entry& e : entries) {
        // The entry's bytes are read (and compressed) only by zip_close below.
        zip_source_t* part = zip_source_buffer(za, e.bytes.data(), e.bytes.size(), 0);
        if (!part) return fail();
        const zip_int64_t idx = zip_file_add(za, e.name.c_str(), part, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (idx < 0) {
            zip_source_free(part);
            return fail();
        }
        const auto i = static_cast<zip_uint64_t>(idx);
        if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, options.level) < 0) return fail();
        if (options.time && zip_file_set_dostime(za, i, options.time->time, options.time->date, 0) < 0) return fail();
    }
    if (zip_close(za) < 0) return fail();

    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(out, &st) < 0 || zip_source_open(out) < 0) {
        Error e = error_of(zip_source_error(out));
        zip_source_free(out);
        return e;
    }
    std::string bytes(static_cast<size_t>(st.size), '\0');
    const zip_int64_t n = zip_source_read(out, bytes.data(), bytes.size());
    zip_source_close(out);
    zip_source_free(out);
    if (n < 0 || static_cast<uint64_t>(n) != st.size) return Error("the archive could not be finished");
    return bytes;
}

}  // namespace mondrel::zip
