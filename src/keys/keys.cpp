#include "keys/keys.hpp"

#include <string.h>

#include <cstdlib>

#include "core/installed.hpp"
#include "core/text.hpp"
#include "platform/secrets.hpp"

namespace mondrel::keys {

namespace {

constexpr const char* kUser = "api-key";

std::string service_from_environment() {
    const char* v = std::getenv("MONDREL_KEYS_SERVICE");
    return (v && text::is_utf8(v)) ? std::string(v) : std::string("com.fenwarp.mondrel");
}

}  // namespace

KeyStore::KeyStore(platform::SecretStore* store) : store_(store), service_(service_from_environment()) {}

KeyStore::~KeyStore() = default;

platform::SecretStore& KeyStore::store() {
    std::lock_guard lk(m_);
    if (!store_) {
        own_ = platform::make_libsecret_store();
        store_ = own_.get();
    }
    return *store_;
}

std::optional<std::string> KeyStore::get(const std::string& name) { return store().get(service_ + "/" + name); }

Status KeyStore::set(const std::string& name, const std::string& value) {
    const std::string target = service_ + "/" + name;
    std::string v = text::trim(value);
    if (v.empty()) {
        auto r = store().remove(target);
        if (!r) return Error(r.error().message);
        return {};
    }
    auto r = store().put(target, kUser, v);
    explicit_bzero(v.data(), v.size());
    if (!r) return Error("Couldn't save the key to the keyring: " + r.error().message);
    return {};
}

void KeyStore::close() {
    closed_ = true;
    store().close();
}

KeyStore& key_store() { return Installed<KeyStore>::get(); }

const std::string& service() { return key_store().service(); }
std::optional<std::string> get(const std::string& name) { return key_store().get(name); }
Status set(const std::string& name, const std::string& value) { return key_store().set(name, value); }
void close() { key_store().close(); }
bool closed() { return key_store().closed(); }

}  // namespace mondrel::keys
