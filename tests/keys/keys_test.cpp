#include <gtest/gtest.h>

#include "core/installed.hpp"
#include "keys/keys.hpp"
#include "platform/secrets.hpp"
#include "testkit/fakes/secret_store.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;

namespace {
struct UseFake {
    platform::FakeSecretStore store;
    Installed<keys::KeyStore> key_store{&store};
};
}  // namespace

TEST(Keys, StoresTrimmedUnderServiceSlashNameAsApiKey) {
    testkit::ScopedEnv env("MONDREL_KEYS_SERVICE", std::nullopt);
    UseFake f;
    ASSERT_TRUE(keys::set("groq", "  gsk_abc \n").ok());
    auto entries = f.store.entries();
    ASSERT_EQ(entries.count("com.fenwarp.mondrel/groq"), 1u);
    EXPECT_EQ(entries["com.fenwarp.mondrel/groq"].first, "api-key");
    EXPECT_EQ(entries["com.fenwarp.mondrel/groq"].second, "gsk_abc");
    EXPECT_EQ(keys::get("groq"), "gsk_abc");

    ASSERT_TRUE(keys::set("groq", "second").ok());
    EXPECT_EQ(keys::get("groq"), "second");

    // Blank values remove the entry; removing what isn't there succeeds.
    ASSERT_TRUE(keys::set("groq", " \t\r\n\u3000").ok());
    EXPECT_EQ(keys::get("groq"), std::nullopt);
    EXPECT_TRUE(keys::set("never-stored", "").ok());
}

TEST(Keys, EmptyOrForeignEntriesReadAsNone) {
    testkit::ScopedEnv env("MONDREL_KEYS_SERVICE", std::nullopt);
    UseFake f;
    f.store.set_raw("com.fenwarp.mondrel/empty", "");
    f.store.set_raw("com.fenwarp.mondrel/binary", "\xff\xfe\x00");
    f.store.set_raw("com.fenwarp.mondrel/padded", " kept as stored ");
    EXPECT_EQ(keys::get("empty"), std::nullopt);
    EXPECT_EQ(keys::get("binary"), std::nullopt);
    EXPECT_EQ(keys::get("padded"), " kept as stored ");
}

TEST(Keys, ServiceNameScopesEntries) {
    struct Case {
        std::optional<std::string> env;
        std::string target;
    } cases[] = {{std::nullopt, "com.fenwarp.mondrel/webhook-1#secret"},
                 {"qa-run", "qa-run/webhook-1#secret"},
                 {"", "/webhook-1#secret"}};
    for (auto& c : cases) {
        testkit::ScopedEnv env("MONDREL_KEYS_SERVICE", c.env);
        UseFake f;
        ASSERT_TRUE(keys::set("webhook-1#secret", "s3").ok());
        EXPECT_EQ(f.store.entries().begin()->first, c.target);
    }
}

TEST(Keys, FailedWriteCarriesTheSentence) {
    UseFake f;
    f.store.fail_with = "The name org.freedesktop.secrets was not provided by any .service files";
    auto r = keys::set("openai", "sk-1");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message,
              "Couldn't save the key to the keyring: The name org.freedesktop.secrets was not provided by any .service files");
    auto d = keys::set("openai", "");
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().message, "The name org.freedesktop.secrets was not provided by any .service files");
}
