#pragma once
// Every secret of the program (API keys, custom header values, webhook URLs and secrets) lives
// in the system keyring, one entry per secret, never in a file of the data folder.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace mondrel::platform {
class SecretStore;
}

namespace mondrel::keys {

// The key store of one run: the secret store the secrets live in and the service name they are
// kept under. The program's App owns one; a test builds its own (with a fake store, after setting
// the environment it reads). The functions below reach the installed one (core/installed.hpp).
class KeyStore {
public:
    // `store` null: the system keyring, connected on first use. The service name is read from
    // the environment now.
    explicit KeyStore(platform::SecretStore* store = nullptr);
    ~KeyStore();
    KeyStore(const KeyStore&) = delete;
    KeyStore& operator=(const KeyStore&) = delete;

    const std::string& service() const { return service_; }
    std::optional<std::string> get(const std::string& name);
    Status set(const std::string& name, const std::string& value);
    void close();
    bool closed() const { return closed_; }

private:
    platform::SecretStore& store();
    std::mutex m_;
    std::unique_ptr<platform::SecretStore> own_;  // the keyring, once connected
    platform::SecretStore* store_;
    const std::string service_;
    std::atomic<bool> closed_{false};
};

// The key store the functions below use.
KeyStore& key_store();

// MONDREL_KEYS_SERVICE when set to valid UTF-8 (the empty value included), else
// "com.fenwarp.mondrel". Read when the key store is built and kept for its life.
const std::string& service();

// The stored secret, or none (missing, unreadable, empty or not text). Never fails.
std::optional<std::string> get(const std::string& name);

// Stores the value trimmed of Unicode white space; an empty result removes the entry.
Status set(const std::string& name, const std::string& value);

// The end of the program: reads and writes waiting on the keyring give up now (a read gives
// none, a write fails), and so do later ones.
void close();
// True once close() has run: a read that gave none may then have been called off.
bool closed();

}  // namespace mondrel::keys
