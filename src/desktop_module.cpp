#include "desktop_module.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace mondrel::desktop_module {

namespace {

int fail(const std::string& line) {
    std::fprintf(stderr, "mondrel: %s\n", line.c_str());
    return 1;
}

}  // namespace

int run(int argc, char** argv) {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("cannot find the program's own folder: " + ec.message());
    const auto path = exe.parent_path() / kFileName;
    if (!std::filesystem::exists(path, ec)) return fail("the desktop module is missing: " + path.string());
    // Lazy binding, as the loader gives a program at its start.
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return fail("cannot load the desktop module " + path.string() + ": " + (why ? why : "unknown error"));
    }
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, kEntryName));
    if (!entry) return fail("the desktop module " + path.string() + " has no entry " + kEntryName);
    // The module stays loaded until the process ends: its threads may still be running.
    return entry(argc, argv);
}

}  // namespace mondrel::desktop_module
