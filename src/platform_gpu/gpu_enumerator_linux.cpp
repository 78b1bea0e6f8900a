#include "platform_gpu/gpu_enumerator.hpp"

namespace mondrel::platform {

namespace {

// The runtime this build pins offers only the processor provider, so there is no card a
// session could be placed on: nothing is listed, and every model plans the processor.
class LinuxGpuEnumerator final : public GpuEnumerator {
public:
    std::vector<GpuCard> list() override { return {}; }
};

}  // namespace

std::shared_ptr<GpuEnumerator> system_gpu_enumerator() { return std::make_shared<LinuxGpuEnumerator>(); }

}  // namespace mondrel::platform
