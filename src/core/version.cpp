#include "core/version.hpp"

namespace mondrel {
const char* version() { return MONDREL_VERSION; }
}  // namespace mondrel
