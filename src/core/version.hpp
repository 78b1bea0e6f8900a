#pragma once
// The program's one version constant (major.minor.patch).
namespace mondrel {
const char* version();
}  // namespace mondrel
