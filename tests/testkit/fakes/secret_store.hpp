#pragma once
// An in-memory secret store for tests.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/secrets.hpp"

namespace mondrel::platform {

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
