#include "testkit/fakes/key_injector.hpp"

namespace mondrel::platform {

size_t FakeKeyInjector::send(const std::vector<SynthKey>& events) {
    batches.push_back(events);
    return refuse ? 0 : events.size();
}

bool FakeKeyInjector::modifiers_down() {
    ++polls;
    if (modifiers_down_polls < 0) return true;
    if (modifiers_down_polls == 0) return false;
    --modifiers_down_polls;
    return true;
}

}  // namespace mondrel::platform
