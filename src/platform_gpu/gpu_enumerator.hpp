#pragma once
// The graphics adapters of this computer, usable or not. The enumerator is a seam: the program
// runs the system's one, tests hand in a list of their own.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mondrel::platform {

// One graphics adapter as the last enumeration found it.
struct GpuCard {
    std::string name;                   // description, trimmed
    std::optional<std::string> driver;  // "a.b.c.d", when the adapter reports one
    uint64_t dedicated = 0;             // dedicated video memory, bytes
    uint64_t shared_system = 0;         // shared system memory, bytes
    uint64_t luid = 0;
    uint32_t index = 0;                 // position in the plain enumeration
    uint32_t vendor = 0;                // PCI vendor id
    uint32_t preference = UINT32_MAX;   // position in the high-performance order; all bits: not in it
    bool software = false;
    bool remote = false;
    bool d3d12 = false;  // a device could be created on it (only tried for usable adapters)
    bool uma = false;    // unified memory: an integrated card
    bool operator==(const GpuCard&) const = default;
};

class GpuEnumerator {
public:
    virtual ~GpuEnumerator() = default;
    // Every adapter in plain enumeration order; failures are absorbed (an empty list).
    virtual std::vector<GpuCard> list() = 0;
};

// The system's enumerator. On Linux it lists an adapter only when the graphics runtime in use
// names a card provider and offers it; this build's runtime has none, so the list is empty.
std::shared_ptr<GpuEnumerator> system_gpu_enumerator();

}  // namespace mondrel::platform
