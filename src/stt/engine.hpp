#pragma once
// The network parts of the dictation engine: the runtime that plain threads block on, the one
// HTTP client of every speech and language-model request of the dictation flow, and the memory
// of when each speech provider was last used.
#include "core/clock.hpp"
#include "net/http.hpp"
#include "net/runtime.hpp"
#include "stt/provider.hpp"

namespace mondrel::stt {

struct DictationEngine {
    explicit DictationEngine(net::Runtime& rt = net::shared_runtime(), Clock& clock = real_clock())
        : runtime(rt), warmth(clock) {}
    net::Runtime& runtime;
    net::Client client;  // user agent "QuevraVoice/<version>"
    Warmth warmth;
};

}  // namespace mondrel::stt
