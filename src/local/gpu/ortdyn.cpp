#include "local/gpu/ortdyn.hpp"

#include <bit>
#include <cstring>

#include "core/text.hpp"
#include "local/gpu/ort_api.hpp"

namespace mondrel::local::gpu::ortdyn {

using namespace runtime;

namespace {

template <class S>
typename S::type fn(const RuntimePtr& rt) {
    return call<S>(rt->api());
}

// The status as an error, released; none when the call succeeded.
std::optional<Error> failed(const RuntimePtr& rt, OrtStatus* st) {
    if (auto t = status_text(rt->api(), st)) return err(*t);
    return std::nullopt;
}

// A name the runtime can take: no zero character inside.
bool usable_name(const std::string& name) { return name.find('\0') == std::string::npos; }

Result<std::vector<std::string>> names(const RuntimePtr& rt, OrtSession* s, bool outputs) {
    OrtAllocator* alloc = nullptr;
    if (auto e = failed(rt, fn<slot::GetAllocatorWithDefaultOptions>(rt)(&alloc))) return *e;
    size_t n = 0;
    auto count = outputs ? fn<slot::SessionGetOutputCount>(rt) : fn<slot::SessionGetInputCount>(rt);
    if (auto e = failed(rt, count(s, &n))) return *e;
    auto get = outputs ? fn<slot::SessionGetOutputName>(rt) : fn<slot::SessionGetInputName>(rt);
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) {
        char* name = nullptr;
        if (auto e = failed(rt, get(s, i, alloc, &name))) return *e;
        out.push_back(text::to_utf8_lossy(name ? name : ""));
        if (name) (void)failed(rt, fn<slot::AllocatorFree>(rt)(alloc, name));
    }
    return out;
}

template <class T>
Result<Tensor> make_tensor(const RuntimePtr& rt, const std::vector<int64_t>& shape, T* data, size_t count, int type,
                           auto&& build) {
    OrtMemoryInfo* info = nullptr;
    if (auto e = failed(rt, fn<slot::CreateCpuMemoryInfo>(rt)(kArenaAllocator, kMemTypeDefault, &info))) return *e;
    OrtValue* v = nullptr;
    auto e = failed(rt, fn<slot::CreateTensorWithDataAsOrtValue>(rt)(info, data, count * sizeof(T), shape.data(),
                                                                      shape.size(), type, &v));
    fn<slot::ReleaseMemoryInfo>(rt)(info);
    if (e) return *e;
    return build(Value(rt, v));
}

}  // namespace

Value& Value::operator=(Value&& o) noexcept {
    if (this != &o) {
        if (v_) call<slot::ReleaseValue>(rt_->api())(v_);
        rt_ = std::move(o.rt_);
        v_ = std::exchange(o.v_, nullptr);
    }
    return *this;
}

Value::~Value() {
    if (v_) call<slot::ReleaseValue>(rt_->api())(v_);
}

Session::~Session() {
    if (s_) call<slot::ReleaseSession>(rt_->api())(s_);
}

Result<SessionPtr> open_session(const RuntimePtr& rt, const std::filesystem::path& folder, const std::string& name,
                                Device device) {
    const std::string path = (folder / name).string();
    OrtSessionOptions* opts = nullptr;
    if (auto e = failed(rt, fn<slot::CreateSessionOptions>(rt)(&opts))) return *e;
    auto configure = [&]() -> std::optional<Error> {
        if (device.kind == 1) {
            int threads = device.value < 2 ? 1 : int(device.value);
            if (auto e = failed(rt, fn<slot::SetIntraOpNumThreads>(rt)(opts, threads))) return e;
            return failed(rt, fn<slot::SetSessionGraphOptimizationLevel>(rt)(opts, kDisableAll));
        }
        if (auto e = failed(rt, fn<slot::DisableMemPattern>(rt)(opts))) return e;
        if (auto e = failed(rt, fn<slot::SetSessionExecutionMode>(rt)(opts, kSequential))) return e;
        // A runtime without a card provider runs card sessions on its processor provider.
        if (rt->card_provider().empty()) return std::nullopt;
        const std::string id = std::to_string(device.value);
        const char* keys[] = {rt->card_option_key().c_str()};
        const char* values[] = {id.c_str()};
        return failed(rt, fn<slot::SessionOptionsAppendExecutionProvider>(rt)(opts, rt->card_provider().c_str(), keys,
                                                                                values, 1));
    };
    OrtSession* s = nullptr;
    std::optional<Error> e = configure();
    if (!e) e = failed(rt, fn<slot::CreateSession>(rt)(rt->env(), path.c_str(), opts, &s));
    fn<slot::ReleaseSessionOptions>(rt)(opts);
    if (e) return *e;

    SessionPtr session(new Session(rt, s));
    auto in = names(rt, s, false);
    if (!in) return in.error();
    auto out = names(rt, s, true);
    if (!out) return out.error();
    session->inputs_ = std::move(*in);
    session->outputs_ = std::move(*out);
    return session;
}

Result<Tensor> tensor(const RuntimePtr& rt, std::vector<int64_t> shape, std::vector<float> data) {
    float* p = data.data();
    size_t n = data.size();
    return make_tensor(rt, shape, p, n, kFloat, [&](Value v) {
        return Result<Tensor>(Tensor(std::move(data), {}, std::move(v)));
    });
}

Result<Tensor> tensor(const RuntimePtr& rt, std::vector<int64_t> shape, std::vector<int64_t> data) {
    int64_t* p = data.data();
    size_t n = data.size();
    return make_tensor(rt, shape, p, n, kInt64, [&](Value v) {
        return Result<Tensor>(Tensor({}, std::move(data), std::move(v)));
    });
}

Result<Binding> Binding::create(SessionPtr session) {
    const RuntimePtr& rt = session->runtime();
    OrtIoBinding* b = nullptr;
    if (auto e = failed(rt, fn<slot::CreateIoBinding>(rt)(session->handle(), &b))) return *e;
    return Binding(std::move(session), b);
}

Binding::Binding(Binding&& o) noexcept
    : names_(std::move(o.names_)),
      infos_(std::move(o.infos_)),
      session_(std::move(o.session_)),
      b_(std::exchange(o.b_, nullptr)) {}

void Binding::release() {
    if (!session_) return;
    const RuntimePtr& rt = session_->runtime();
    if (b_) fn<slot::ReleaseIoBinding>(rt)(b_);
    b_ = nullptr;
    for (OrtMemoryInfo* i : infos_) fn<slot::ReleaseMemoryInfo>(rt)(i);
    infos_.clear();
}

Binding::~Binding() { release(); }

Status Binding::input(const std::string& name, const Value& value) {
    if (!usable_name(name)) return err("bad name");
    const RuntimePtr& rt = session_->runtime();
    if (auto e = failed(rt, fn<slot::BindInput>(rt)(b_, name.c_str(), value.handle()))) return *e;
    return {};
}

Status Binding::output(const std::string& name, Place place) {
    if (!usable_name(name)) return err("bad name");
    const RuntimePtr& rt = session_->runtime();
    OrtMemoryInfo* info = nullptr;
    std::optional<Error> e;
    if (place == Place::Card && !rt->card_provider().empty())
        e = failed(rt, fn<slot::CreateMemoryInfo>(rt)(rt->card_provider().c_str(), kDeviceAllocator, 0,
                                                      kMemTypeDefault, &info));
    else
        e = failed(rt, fn<slot::CreateCpuMemoryInfo>(rt)(kArenaAllocator, kMemTypeDefault, &info));
    if (e) return *e;
    infos_.push_back(info);
    if (auto f = failed(rt, fn<slot::BindOutputToDevice>(rt)(b_, name.c_str(), info))) return *f;
    names_.push_back(name);
    return {};
}

Result<std::vector<std::pair<std::string, Value>>> Binding::run() && {
    struct Spent {
        Binding& b;
        ~Spent() { b.release(); }
    } spent{*this};
    const RuntimePtr rt = session_->runtime();
    if (auto e = failed(rt, fn<slot::RunWithBinding>(rt)(session_->handle(), nullptr, b_))) return *e;
    OrtAllocator* alloc = nullptr;
    if (auto e = failed(rt, fn<slot::GetAllocatorWithDefaultOptions>(rt)(&alloc))) return *e;
    OrtValue** values = nullptr;
    size_t n = 0;
    if (auto e = failed(rt, fn<slot::GetBoundOutputValues>(rt)(b_, alloc, &values, &n))) return *e;
    std::vector<Value> held;
    for (size_t i = 0; i < n; ++i) held.emplace_back(rt, values[i]);
    if (values) (void)failed(rt, fn<slot::AllocatorFree>(rt)(alloc, values));
    if (held.size() != names_.size()) return err("The graphics card returned an unexpected result");
    std::vector<std::pair<std::string, Value>> out;
    for (size_t i = 0; i < held.size(); ++i) out.emplace_back(names_[i], std::move(held[i]));
    return out;
}

float half_to_float(uint16_t h) {
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    uint32_t exp = (h >> 10) & 0x1F;
    uint32_t man = h & 0x3FF;
    uint32_t bits;
    if (exp == 0x1F) {
        bits = sign | 0x7F800000u | (man << 13);  // infinity or NaN
    } else if (exp != 0) {
        bits = sign | ((exp + 112) << 23) | (man << 13);
    } else if (man == 0) {
        bits = sign;  // signed zero
    } else {
        // A subnormal half: shift the mantissa up until its leading one is the hidden bit.
        int e = -1;
        do {
            ++e;
            man <<= 1;
        } while ((man & 0x400) == 0);
        bits = sign | (uint32_t(112 - e) << 23) | ((man & 0x3FF) << 13);
    }
    return std::bit_cast<float>(bits);
}

namespace {

// The last `count` elements (none: all of them) of a float or half-float tensor.
Result<std::vector<float>> read_floats(const Value& value, std::optional<size_t> wanted) {
    const RuntimePtr& rt = value.runtime();
    OrtTypeAndShape* info = nullptr;
    if (auto e = failed(rt, fn<slot::GetTensorTypeAndShape>(rt)(value.handle(), &info))) return *e;
    int type = 0;
    size_t total = 0;
    std::optional<Error> e = failed(rt, fn<slot::GetTensorElementType>(rt)(info, &type));
    if (!e) e = failed(rt, fn<slot::GetTensorShapeElementCount>(rt)(info, &total));
    fn<slot::ReleaseTypeAndShape>(rt)(info);
    if (e) return *e;
    const size_t count = wanted.value_or(total);
    if (total < count) return err("The graphics card returned too few scores");
    void* data = nullptr;
    if (auto f = failed(rt, fn<slot::GetTensorMutableData>(rt)(value.handle(), &data))) return *f;
    std::vector<float> out(count);
    const size_t start = total - count;
    if (type == kFloat) {
        if (count) std::memcpy(out.data(), static_cast<const float*>(data) + start, count * sizeof(float));
    } else if (type == kFloat16) {
        const auto* h = static_cast<const uint16_t*>(data) + start;
        for (size_t i = 0; i < count; ++i) out[i] = half_to_float(h[i]);
    } else {
        return err("The graphics card returned scores in a type we don't read");
    }
    return out;
}

}  // namespace

Result<std::vector<float>> scores(const Value& value, size_t count) { return read_floats(value, count); }

Result<std::vector<float>> floats(const Value& value) { return read_floats(value, std::nullopt); }

}  // namespace mondrel::local::gpu::ortdyn
