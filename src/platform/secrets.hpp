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
    // The program is ending: calls waiting on the store end now, and later calls fail at once.
    virtual void close() {}
};

std::unique_ptr<SecretStore> make_libsecret_store();

}  // namespace mondrel::platform
