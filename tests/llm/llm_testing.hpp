#pragma once
// Shared fixtures of the language-model tests: a fake key store, hosts pointed at a fake server
// and a loaded model-list cache in a temporary data folder.
#include <string>

#include "core/installed.hpp"
#include "keys/keys.hpp"
#include "llm/store.hpp"
#include "platform/secrets.hpp"
#include "stt/provider.hpp"
#include "testkit/fakes/secret_store.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::llmtest {

struct FakeKeys {
    platform::FakeSecretStore store;
    Installed<keys::KeyStore> key_store{&store};
    void put(const std::string& name, const std::string& value) { (void)keys::set(name, value); }
};

// Every provider host at `base` ("http://127.0.0.1:<port>").
struct Hosts {
    stt::Endpoints old = stt::endpoints();
    explicit Hosts(const std::string& base) {
        stt::Endpoints e;
        e.groq = e.openai = e.deepgram = e.elevenlabs = e.anthropic = e.openrouter = e.google = base;
        stt::set_endpoints(e);
    }
    ~Hosts() { stt::set_endpoints(old); }
};

// A model-list cache of its own, loaded from a temporary data folder.
struct DataDir {
    Installed<llm::models::ModelCache> cache;
    testkit::TempDir dir;
    DataDir() { llm::models::load(dir.path()); }
    explicit DataDir(const std::string& content) {
        testkit::write_text(file(), content);
        llm::models::load(dir.path());
    }
    std::filesystem::path file() const { return dir / llm::models::kFileName; }
};

}  // namespace mondrel::llmtest
