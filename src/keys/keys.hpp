#pragma once
// Every secret of the program (API keys, custom header values, webhook URLs and secrets) lives
// in the system keyring, one entry per secret, never in a file of the data folder.
#include <optional>
#include <string>

#include "core/result.hpp"

namespace mondrel::platform {
class SecretStore;
}

namespace mondrel::keys {

// MONDREL_KEYS_SERVICE when set to valid UTF-8 (the empty value included), else
// "com.fenwarp.mondrel". Worked out once and kept for the life of the process.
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

// Tests put a fake store in place; nullptr restores the keyring. Secrets are read by name from
// every provider and command, so the keyring is one process-wide store; this is the one place a
// test can stand in for it.
void use_store_for_tests(platform::SecretStore* store);
// Forgets the kept service name (tests only: the name is read from the environment once per
// process, and tests change that environment).
void reset_service_for_tests();

}  // namespace mondrel::keys
