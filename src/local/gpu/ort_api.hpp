#pragma once
// Our own declarations of the ONNX Runtime C API entries we call: the OrtApiBase structure and
// slots of the OrtApi table (an append-only array of function pointers), by index. The handles
// are opaque. Checked by running the loaded runtime in the tests.
#include <cstddef>
#include <cstdint>

#include "local/gpu/runtime.hpp"

namespace mondrel::local::gpu::runtime {

struct OrtStatus;
struct OrtSession;
struct OrtSessionOptions;
struct OrtValue;
struct OrtMemoryInfo;
struct OrtIoBinding;
struct OrtAllocator;
struct OrtRunOptions;
struct OrtTypeAndShape;

struct OrtApiBase {
    const OrtApiSlots* (*GetApi)(uint32_t version);
    const char* (*GetVersionString)();
};

inline constexpr uint32_t kApiVersion = 17;

// Logging level ERROR; allocator and memory kinds; tensor element types; execution mode.
inline constexpr int kLogError = 3;
inline constexpr int kDeviceAllocator = 0;
inline constexpr int kArenaAllocator = 1;
inline constexpr int kMemTypeDefault = 0;
inline constexpr int kFloat = 1;
inline constexpr int kInt32 = 6;
inline constexpr int kInt64 = 7;
inline constexpr int kFloat16 = 10;
inline constexpr int kSequential = 0;
inline constexpr int kDisableAll = 0;

template <size_t Index, class Fn>
struct Slot {
    static constexpr size_t index = Index;
    using type = Fn;
};

namespace slot {
using S = OrtStatus*;
using GetErrorMessage = Slot<2, const char* (*)(const OrtStatus*)>;
using CreateEnv = Slot<3, S (*)(int, const char*, OrtEnvHandle**)>;
using CreateSession = Slot<7, S (*)(const OrtEnvHandle*, const char*, const OrtSessionOptions*, OrtSession**)>;
using CreateSessionOptions = Slot<10, S (*)(OrtSessionOptions**)>;
using SetSessionExecutionMode = Slot<13, S (*)(OrtSessionOptions*, int)>;
using DisableMemPattern = Slot<17, S (*)(OrtSessionOptions*)>;
using SetSessionGraphOptimizationLevel = Slot<23, S (*)(OrtSessionOptions*, int)>;
using SetIntraOpNumThreads = Slot<24, S (*)(OrtSessionOptions*, int)>;
using SessionGetInputCount = Slot<30, S (*)(const OrtSession*, size_t*)>;
using SessionGetOutputCount = Slot<31, S (*)(const OrtSession*, size_t*)>;
using SessionGetInputName = Slot<36, S (*)(const OrtSession*, size_t, OrtAllocator*, char**)>;
using SessionGetOutputName = Slot<37, S (*)(const OrtSession*, size_t, OrtAllocator*, char**)>;
using CreateTensorWithDataAsOrtValue =
    Slot<49, S (*)(const OrtMemoryInfo*, void*, size_t, const int64_t*, size_t, int, OrtValue**)>;
using GetTensorMutableData = Slot<51, S (*)(OrtValue*, void**)>;
using GetTensorElementType = Slot<60, S (*)(const OrtTypeAndShape*, int*)>;
using GetTensorShapeElementCount = Slot<64, S (*)(const OrtTypeAndShape*, size_t*)>;
using GetTensorTypeAndShape = Slot<65, S (*)(const OrtValue*, OrtTypeAndShape**)>;
using CreateMemoryInfo = Slot<68, S (*)(const char*, int, int, int, OrtMemoryInfo**)>;
using CreateCpuMemoryInfo = Slot<69, S (*)(int, int, OrtMemoryInfo**)>;
using AllocatorFree = Slot<76, S (*)(OrtAllocator*, void*)>;
using GetAllocatorWithDefaultOptions = Slot<78, S (*)(OrtAllocator**)>;
using ReleaseEnv = Slot<92, void (*)(OrtEnvHandle*)>;
using ReleaseStatus = Slot<93, void (*)(OrtStatus*)>;
using ReleaseMemoryInfo = Slot<94, void (*)(OrtMemoryInfo*)>;
using ReleaseSession = Slot<95, void (*)(OrtSession*)>;
using ReleaseValue = Slot<96, void (*)(OrtValue*)>;
using ReleaseTypeAndShape = Slot<99, void (*)(OrtTypeAndShape*)>;
using ReleaseSessionOptions = Slot<100, void (*)(OrtSessionOptions*)>;
using GetAvailableProviders = Slot<125, S (*)(char***, int*)>;
using ReleaseAvailableProviders = Slot<126, S (*)(char**, int)>;
using RunWithBinding = Slot<133, S (*)(OrtSession*, const OrtRunOptions*, const OrtIoBinding*)>;
using CreateIoBinding = Slot<134, S (*)(OrtSession*, OrtIoBinding**)>;
using ReleaseIoBinding = Slot<135, void (*)(OrtIoBinding*)>;
using BindInput = Slot<136, S (*)(OrtIoBinding*, const char*, const OrtValue*)>;
using BindOutputToDevice = Slot<138, S (*)(OrtIoBinding*, const char*, const OrtMemoryInfo*)>;
using GetBoundOutputValues = Slot<140, S (*)(const OrtIoBinding*, OrtAllocator*, OrtValue***, size_t*)>;
using SessionOptionsAppendExecutionProvider =
    Slot<216, S (*)(OrtSessionOptions*, const char*, const char* const*, const char* const*, size_t)>;
}  // namespace slot

// The function in a slot of the table.
template <class S>
typename S::type call(const OrtApiSlots* api) {
    auto table = reinterpret_cast<void* const*>(api);
    return reinterpret_cast<typename S::type>(table[S::index]);
}

// The message of a status, released; none when the call succeeded.
std::optional<std::string> status_text(const OrtApiSlots* api, OrtStatus* st);

}  // namespace mondrel::local::gpu::runtime
