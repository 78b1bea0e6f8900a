#pragma once
// A thin layer over the loaded runtime's C API: sessions on a device, tensors over our own
// buffers, bound runs and score reads. Every object holds its runtime, so the libraries stay
// loaded while any of them lives, and releases its own handle when dropped. Every runtime status
// becomes its message as the error text.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "local/gpu/runtime.hpp"

namespace mondrel::local::gpu::runtime {
struct OrtValue;
struct OrtSession;
struct OrtIoBinding;
struct OrtMemoryInfo;
}  // namespace mondrel::local::gpu::runtime

namespace mondrel::local::gpu::ortdyn {

using runtime::RuntimePtr;

// Where a session runs: kind 0 the card (value: its adapter index), 1 the processor (value:
// intra-op threads).
struct Device {
    uint32_t kind = 1;
    uint32_t value = 1;
    static Device card(uint32_t index) { return Device{0, index}; }
    static Device processor(uint32_t threads) { return Device{1, threads}; }
};

// Where an output of a bound run is written.
enum class Place { Card, Processor };

class Value {
public:
    Value(RuntimePtr rt, runtime::OrtValue* v) : rt_(std::move(rt)), v_(v) {}
    Value(Value&& o) noexcept : rt_(std::move(o.rt_)), v_(std::exchange(o.v_, nullptr)) {}
    Value& operator=(Value&& o) noexcept;
    ~Value();
    runtime::OrtValue* handle() const { return v_; }
    const RuntimePtr& runtime() const { return rt_; }

private:
    RuntimePtr rt_;
    runtime::OrtValue* v_;
};

// A tensor over its own element data (the value is made over the buffer, without a copy).
class Tensor {
public:
    const Value& value() const { return value_; }

private:
    friend Result<Tensor> tensor(const RuntimePtr&, std::vector<int64_t>, std::vector<float>);
    friend Result<Tensor> tensor(const RuntimePtr&, std::vector<int64_t>, std::vector<int64_t>);
    Tensor(std::vector<float> f, std::vector<int64_t> i, Value v)
        : floats_(std::move(f)), ints_(std::move(i)), value_(std::move(v)) {}
    std::vector<float> floats_;
    std::vector<int64_t> ints_;
    Value value_;  // declared last: released before the data
};

class Session {
public:
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    const std::vector<std::string>& inputs() const { return inputs_; }
    const std::vector<std::string>& outputs() const { return outputs_; }
    const RuntimePtr& runtime() const { return rt_; }
    runtime::OrtSession* handle() const { return s_; }

private:
    friend Result<std::shared_ptr<Session>> open_session(const RuntimePtr&, const std::filesystem::path&,
                                                         const std::string&, Device);
    Session(RuntimePtr rt, runtime::OrtSession* s) : rt_(std::move(rt)), s_(s) {}
    std::vector<std::string> inputs_;
    std::vector<std::string> outputs_;
    RuntimePtr rt_;
    runtime::OrtSession* s_;
};
using SessionPtr = std::shared_ptr<Session>;

class Binding {
public:
    static Result<Binding> create(SessionPtr session);
    Binding(Binding&& o) noexcept;
    Binding& operator=(Binding&&) = delete;
    ~Binding();
    Status input(const std::string& name, const Value& value);
    Status output(const std::string& name, Place place);
    // Runs once; the binding is spent afterwards, whatever the outcome.
    Result<std::vector<std::pair<std::string, Value>>> run() &&;

private:
    Binding(SessionPtr s, runtime::OrtIoBinding* b) : session_(std::move(s)), b_(b) {}
    void release();
    std::vector<std::string> names_;
    std::vector<runtime::OrtMemoryInfo*> infos_;
    SessionPtr session_;
    runtime::OrtIoBinding* b_;
};

Result<SessionPtr> open_session(const RuntimePtr& rt, const std::filesystem::path& folder, const std::string& name,
                                Device device);
Result<Tensor> tensor(const RuntimePtr& rt, std::vector<int64_t> shape, std::vector<float> data);
Result<Tensor> tensor(const RuntimePtr& rt, std::vector<int64_t> shape, std::vector<int64_t> data);
// The last `count` elements of a float (or half-float, widened) tensor.
Result<std::vector<float>> scores(const Value& value, size_t count);
// Every element of a float (or half-float, widened) tensor, in order.
Result<std::vector<float>> floats(const Value& value);
// IEEE 754 half to single precision, exactly.
float half_to_float(uint16_t h);

}  // namespace mondrel::local::gpu::ortdyn
