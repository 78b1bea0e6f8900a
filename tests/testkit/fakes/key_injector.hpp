#pragma once
// A recording key injector for tests.
#include <vector>

#include "platform/key_input.hpp"

namespace mondrel::platform {

class FakeKeyInjector final : public KeyInjector {
public:
    size_t send(const std::vector<SynthKey>& events) override;
    bool modifiers_down() override;
    std::vector<std::vector<SynthKey>> batches;  // what each send() got
    bool refuse = false;                          // answer 0 for every batch
    int modifiers_down_polls = 0;                 // modifiers_down() answers true this many times
    int polls = 0;
};

}  // namespace mondrel::platform
