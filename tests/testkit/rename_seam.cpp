#include "testkit/rename_seam.hpp"

#include <dlfcn.h>
#include <errno.h>

#include <atomic>

namespace mondrel::testkit {

namespace {
std::atomic<RenameHook> g_hook{nullptr};
}  // namespace

void set_rename_hook(RenameHook hook) { g_hook.store(hook); }

int real_rename(const char* from, const char* to) {
    using Fn = int (*)(const char*, const char*);
    static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "rename"));
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    return next(from, to);
}

}  // namespace mondrel::testkit

// Stands in front of the C library's rename for the whole test program.
extern "C" int rename(const char* from, const char* to) noexcept {
    if (auto hook = mondrel::testkit::g_hook.load()) return hook(from, to);
    return mondrel::testkit::real_rename(from, to);
}
