#include "entry/entry.hpp"

#include <cstdlib>
#include <cstring>

namespace mondrel::lib {

namespace stdfs = std::filesystem;

bool has_mcp_arg(int argc, const char* const* argv) {
    for (int i = 0; i < argc; ++i) {
        if (argv[i] && std::strcmp(argv[i], "--mcp") == 0) return true;
    }
    return false;
}

stdfs::path data_dir() {
    if (const char* d = std::getenv("MONDREL_DATA_DIR")) {
        // The empty value names the working folder.
        return *d ? stdfs::path(d) : stdfs::path(".");
    }
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg && xdg[0] == '/') return stdfs::path(xdg) / kAppId;
    const char* home = std::getenv("HOME");
    if (home && *home) return stdfs::path(home) / ".local" / "share" / kAppId;
    return stdfs::path(kAppId);
}

bool is_test_copy() { return std::getenv("MONDREL_DATA_DIR") != nullptr; }

stdfs::path webview_profile_dir(const stdfs::path& data) { return data / "webview"; }
stdfs::path webview_lockfile(const stdfs::path& data) { return webview_profile_dir(data) / "lockfile"; }

}  // namespace mondrel::lib
