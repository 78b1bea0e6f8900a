#include "testkit/fakes/secret_store.hpp"

#include "core/text.hpp"

namespace mondrel::platform {

std::optional<std::string> FakeSecretStore::get(const std::string& target) {
    std::lock_guard lk(m_);
    auto it = entries_.find(target);
    if (it == entries_.end() || it->second.second.empty() || !text::is_utf8(it->second.second)) return std::nullopt;
    return it->second.second;
}

Status FakeSecretStore::put(const std::string& target, const std::string& user, const std::string& value) {
    std::lock_guard lk(m_);
    if (fail_with) return Error(*fail_with);
    entries_[target] = {user, value};
    return {};
}

Status FakeSecretStore::remove(const std::string& target) {
    std::lock_guard lk(m_);
    if (fail_with) return Error(*fail_with);
    entries_.erase(target);
    return {};
}

void FakeSecretStore::set_raw(const std::string& target, std::string bytes) {
    std::lock_guard lk(m_);
    entries_[target] = {"api-key", std::move(bytes)};
}

std::map<std::string, std::pair<std::string, std::string>> FakeSecretStore::entries() {
    std::lock_guard lk(m_);
    return entries_;
}

}  // namespace mondrel::platform
