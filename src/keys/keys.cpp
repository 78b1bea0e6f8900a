#include "keys/keys.hpp"

#include <string.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/text.hpp"
#include "platform/secrets.hpp"

namespace mondrel::keys {

namespace {

constexpr const char* kUser = "api-key";

std::mutex g_m;
platform::SecretStore* g_test_store = nullptr;
std::atomic<bool> g_closed{false};

// Never destroyed: a keyring read on a thread the stop left behind may still be inside the
// store, or reach for the service name, while the process ends.
std::optional<std::string>& service_name() {
    static auto* name = new std::optional<std::string>();
    return *name;
}

platform::SecretStore& store() {
    static platform::SecretStore* real = platform::make_libsecret_store().release();
    std::lock_guard lk(g_m);
    return g_test_store ? *g_test_store : *real;
}

std::string target(const std::string& name) { return service() + "/" + name; }

}  // namespace

const std::string& service() {
    std::lock_guard lk(g_m);
    auto& name = service_name();
    if (!name) {
        const char* v = std::getenv("MONDREL_KEYS_SERVICE");
        name = (v && text::is_utf8(v)) ? std::string(v) : std::string("com.fenwarp.mondrel");
    }
    return *name;
}

std::optional<std::string> get(const std::string& name) { return store().get(target(name)); }

Status set(const std::string& name, const std::string& value) {
    std::string v = text::trim(value);
    if (v.empty()) {
        auto r = store().remove(target(name));
        if (!r) return Error(r.error().message);
        return {};
    }
    auto r = store().put(target(name), kUser, v);
    explicit_bzero(v.data(), v.size());
    if (!r) return Error("Couldn't save the key to the keyring: " + r.error().message);
    return {};
}

void close() {
    g_closed = true;
    store().close();
}

bool closed() { return g_closed; }

void use_store_for_tests(platform::SecretStore* s) {
    std::lock_guard lk(g_m);
    g_test_store = s;
}

void reset_service_for_tests() {
    std::lock_guard lk(g_m);
    service_name().reset();
}

}  // namespace mondrel::keys
