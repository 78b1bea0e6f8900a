#pragma once
// Enhance hooks over the language-model providers.
#include "dictation/enhance.hpp"
#include "net/http.hpp"
#include "net/runtime.hpp"

namespace mondrel::dictation {

// The clean-up runs on `runtime` with `http`, blocking the calling thread until it ends.
EnhanceHooks llm_enhance_hooks(net::Runtime& runtime, net::Client http);

}  // namespace mondrel::dictation
