#include "core/tempdir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "core/fs.hpp"

namespace mondrel {

namespace {
Result<std::filesystem::path> make_dtemp(const std::filesystem::path& parent, const std::string& prefix) {
    std::string tmpl = (parent / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) return fs::os_error(errno, "Couldn't create a temporary folder: ");
    ::chmod(tmpl.c_str(), 0700);
    return std::filesystem::path(tmpl);
}
}  // namespace

Result<std::filesystem::path> private_temp_dir() {
    static std::mutex m;
    static std::optional<std::filesystem::path> made;
    std::lock_guard lk(m);
    if (made) return *made;
    std::filesystem::path parent;
    const char* rt = std::getenv("XDG_RUNTIME_DIR");
    struct stat st;
    if (rt && *rt && ::stat(rt, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
        ::access(rt, W_OK) == 0) {
        parent = rt;
    } else {
        std::error_code ec;
        parent = std::filesystem::temp_directory_path(ec);
        if (ec) parent = "/tmp";
    }
    auto r = make_dtemp(parent, "mondrel-");
    if (!r) return r;
    made = *r;
    return *made;
}

Result<std::filesystem::path> make_temp_subdir(const std::string& prefix) {
    auto base = private_temp_dir();
    if (!base) return base;
    return make_dtemp(*base, prefix);
}

}  // namespace mondrel
