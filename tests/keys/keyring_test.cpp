// Runs against a real Secret Service (gnome-keyring) started by keyring_session.sh.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/installed.hpp"
#include "keys/keys.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
namespace stdfs = std::filesystem;

namespace {
bool in_session() { return std::getenv("MONDREL_KEYRING_SESSION") != nullptr; }

bool folder_contains(const stdfs::path& dir, const std::string& needle) {
    for (auto& e : stdfs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        if (testkit::read_text(e.path()).find(needle) != std::string::npos) return true;
    }
    return false;
}
}  // namespace

TEST(Keyring, RoundTripIsolationAndNothingOnDisk) {
    if (!in_session()) GTEST_SKIP() << "needs the keyring session script";
    const std::string secret = "sk-live-7f3a9c-UNIQUE-é";
    {
        testkit::ScopedEnv env("MONDREL_KEYS_SERVICE", "qa-one");
        Installed<keys::KeyStore> key_store;
        ASSERT_TRUE(keys::set("openai", "  " + secret + "\n").ok());
        EXPECT_EQ(keys::get("openai"), secret);
    }
    {
        testkit::ScopedEnv env("MONDREL_KEYS_SERVICE", "qa-two");
        Installed<keys::KeyStore> key_store;
        EXPECT_EQ(keys::get("openai"), std::nullopt);  // another service sees none of qa-one's entries
        ASSERT_TRUE(keys::set("openai", "other").ok());
    }
    {
        testkit::ScopedEnv env("MONDREL_KEYS_SERVICE", "qa-one");
        Installed<keys::KeyStore> key_store;
        EXPECT_EQ(keys::get("openai"), secret);
        ASSERT_TRUE(keys::set("openai", " \t ").ok());
        EXPECT_EQ(keys::get("openai"), std::nullopt);
        EXPECT_TRUE(keys::set("openai", "").ok());  // already gone: still success
        ASSERT_TRUE(keys::set("openai", secret).ok());
    }
    // The data folder of the test copy holds no secret bytes.
    const char* data = std::getenv("MONDREL_DATA_DIR");
    ASSERT_NE(data, nullptr);
    EXPECT_FALSE(folder_contains(data, "7f3a9c-UNIQUE"));
}

TEST(Keyring, NoSecretServiceGivesTheSentenceAndWritesNothing) {
    if (in_session()) GTEST_SKIP() << "runs without a session bus";
    testkit::TempDir home;
    testkit::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string());
    testkit::ScopedEnv disp("DISPLAY", std::nullopt);
    testkit::ScopedEnv h("HOME", home.path().string());
    testkit::ScopedEnv x("XDG_DATA_HOME", (home / "data").string());
    Installed<keys::KeyStore> key_store;
    auto r = keys::set("groq", "gsk_never_stored");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message.rfind("Couldn't save the key to the keyring: ", 0), 0u) << r.error().message;
    EXPECT_EQ(keys::get("groq"), std::nullopt);
    EXPECT_FALSE(folder_contains(home.path(), "gsk_never_stored"));
}
