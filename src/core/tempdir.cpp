#include "core/tempdir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/fs.hpp"

namespace mondrel {

namespace {
// The folder made for this process, for the exit handler (never freed: the handler runs after
// the statics have gone).
const char* g_made = nullptr;
pid_t g_maker = 0;

// At the process's normal end the folder goes, when nothing is left in it: what a job leaves
// there on purpose keeps it. A forked child that ends leaves its parent's folder alone.
void remove_if_empty() {
    if (g_made && ::getpid() == g_maker) ::rmdir(g_made);
}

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
    g_made = ::strdup(made->c_str());
    g_maker = ::getpid();
    if (g_made) std::atexit(remove_if_empty);
    return *made;
}

Result<std::filesystem::path> make_temp_subdir(const std::string& prefix) {
    auto base = private_temp_dir();
    if (!base) return base;
    return make_dtemp(*base, prefix);
}

}  // namespace mondrel
