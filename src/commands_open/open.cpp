#include "commands_open/open.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>

#include "core/fs.hpp"
#include "core/try.hpp"
#include "platform/desktop_files.hpp"

namespace mondrel::commands_notes {

namespace stdfs = std::filesystem;

namespace {

// Runs one desktop request on a thread of its own and waits for it; a request that ends by an
// exception answers "The system couldn't open it".
Status on_thread(const std::function<Status()>& work) {
    std::optional<Status> result;
    try {
        std::thread t([&] {
            try {
                result = work();
            } catch (...) {
            }
        });
        t.join();
    } catch (const std::system_error& e) {
        return err(fs::os_error_text(e.code().value()));
    }
    if (!result) return err(kCouldNotOpen);
    return *result;
}

// lstat of the path: none when nothing is there (or it can't be read).
std::optional<struct stat> lstat_of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

}  // namespace

Result<std::string> absolute_path(const std::string& path) {
    if (path.empty()) return err(fs::os_error_text(ENOENT));
    std::error_code ec;
    stdfs::path abs = stdfs::absolute(stdfs::path(path), ec);
    if (ec) return err(fs::os_error_text(ec.value()));
    std::string s = abs.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

Status open_folder(const std::string& folder) {
    if (folder.empty()) return err(fs::os_error_text(ENOENT));
    if (!lstat_of(folder)) {
        std::error_code ec;
        stdfs::create_directories(stdfs::path(folder), ec);
        if (ec) return err(fs::os_error_text(ec.value()));
    }
    TRY(auto abs, absolute_path(folder));
    auto st = lstat_of(abs);
    if (!st || !S_ISDIR(st->st_mode)) return err(kFolderGone);
    return open_on_thread(abs);
}

Status open_file(const std::string& file) {
    TRY(auto abs, absolute_path(file));
    auto st = lstat_of(abs);
    if (!st || S_ISDIR(st->st_mode) || S_ISLNK(st->st_mode)) return err(kFileGone);
    return open_on_thread(abs);
}

Status open_on_thread(const std::string& path) {
    return on_thread([&path] { return platform::open_file(path); });
}

Status reveal_in_explorer(const std::string& path) {
    auto abs = absolute_path(path);
    if (!abs) return abs.error();
    if (!lstat_of(*abs)) return err(kFileGone);
    return on_thread([&abs] { return platform::reveal_file(*abs); });
}

}  // namespace mondrel::commands_notes
