#include "core/lock.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/log.hpp"

namespace mondrel {

void die_poisoned(const std::string& lock_name) {
    std::string text = lock_name + ": " + kPoisonedText;
    log::error("mondrel_lib", text);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace mondrel
