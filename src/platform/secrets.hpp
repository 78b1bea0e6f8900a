#pragma once
// The system's secret store. Linux: the Secret Service (gnome-keyring and friends) through
// libsecret. There is no file fallback: without a Secret Service, reads give none and writes fail.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace mondrel::platform {

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // `target` is the full entry name ("<service>/<name>"); `user` the account it is stored under.
    virtual std::optional<std::string> get(const std::string& target) = 0;
    // On failure the error holds the system's description alone.
    virtual Status put(const std::string& target, const std::string& user, const std::string& value) = 0;
    // Removing an entry that does not exist succeeds.
    virtual Status remove(const std::string& target) = 0;
};

std::unique_ptr<SecretStore> make_libsecret_store();

// In-memory store for tests.
class FakeSecretStore final : public SecretStore {
public:
    std::optional<std::string> get(const std::string& target) override;
    Status put(const std::string& target, const std::string& user, const std::string& value) override;
    Status remove(const std::string& target) override;
    // Raw access for tests (entries whose bytes are not text, failures).
    void set_raw(const std::string& target, std::string bytes);
    std::map<std::string, std::pair<std::string, std::string>> entries();
    std::optional<std::string> fail_with;  // when set, put/remove fail with this text

private:
    std::mutex m_;
    std::map<std::string, std::pair<std::string, std::string>> entries_;  // target -> (user, bytes)
};

}  // namespace mondrel::platform
