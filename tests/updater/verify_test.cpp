// Version texts, error sentences, the status's JSON form and the minisign check.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "state/update_state.hpp"
#include "testkit/testkit.hpp"
#include "updater/kit.hpp"
#include "updater/minisign.hpp"
#include "updater/version.hpp"

namespace mondrel::updater {
namespace {

using state::UpdateStatus;
using testing::ReleaseKey;

TEST(ParseVersion, Table) {
    using V = std::array<uint64_t, 3>;
    const std::vector<std::pair<std::string, V>> cases = {
        {"1.2.3-beta.4", {1, 2, 3}}, {"vv1.2.3-beta.4", {1, 2, 3}}, {"1.2", {1, 2, 0}},  {"1.x.5", {1, 0, 5}},
        {"0.8.0-beta.2", {0, 8, 0}},  {"1.2+build.7", {1, 2, 0}},     {"", {0, 0, 0}},     {"1.2.3.4", {1, 2, 3}},
        {"1. 2.3", {1, 0, 3}},        {"18446744073709551616.1", {0, 1, 0}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_version(text), want) << text;
}

TEST(ErrorText, Table) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"stable", "minisign signature: the file does not match its signature", kSignatureFailed},
        {"stable", "MINISIGN key mismatch", kSignatureFailed},
        {"stable", "Could not fetch a valid release JSON from the remote (status 404)", "No release on the stable channel yet"},
        {"dev", "release not found", "No release on the dev channel yet"},
        {"stable", "dns error: Could not resolve host: quevra.invalid", "Couldn't reach the update server"},
        {"stable", "Failed to Connect to 127.0.0.1 port 9: Connection refused", "Couldn't reach the update server"},
        {"stable", "Operation timed out after 30001 milliseconds", "Couldn't reach the update server"},
        {"stable", "Download request failed with status: 302", "Update check failed: Download request failed with status: 302"},
        // The first rule wins: a signature text that also says 404.
        {"stable", "signature 404", kSignatureFailed},
    };
    for (const auto& [channel, message, want] : cases) EXPECT_EQ(error_text(channel, message), want) << message;
}

TEST(UpdateStatusJson, StateFirstThenFieldsInOrder) {
    const std::vector<std::pair<UpdateStatus, std::string>> cases = {
        {UpdateStatus::idle(), R"({"state":"idle"})"},
        {UpdateStatus::checking(), R"({"state":"checking"})"},
        {UpdateStatus::up_to_date(), R"({"state":"up_to_date"})"},
        {UpdateStatus::downloading("0.9.0", 10, std::nullopt), R"({"state":"downloading","version":"0.9.0","done":10,"total":null})"},
        {UpdateStatus::downloading("0.9.0", 10, 99), R"({"state":"downloading","version":"0.9.0","done":10,"total":99})"},
        {UpdateStatus::ready("0.9.0", true), R"({"state":"ready","version":"0.9.0","queued":true})"},
        {UpdateStatus::error("No update is ready"), R"({"state":"error","message":"No update is ready"})"},
    };
    for (const auto& [s, want] : cases) EXPECT_EQ(json::write(state::to_json(s)), want);
}

class Minisign : public ::testing::Test {
protected:
    testkit::TempDir dir;
    ReleaseKey key;
    std::string bytes = std::string(300000, 'x') + "the release";
    std::filesystem::path file = dir / "release";
    void SetUp() override { testkit::write_text(file, bytes); }
};

TEST_F(Minisign, BothFormsVerify) {
    EXPECT_TRUE(minisign::verify(file, key.sign(bytes), key.pub_base64));
    EXPECT_TRUE(minisign::verify(file, key.sign(bytes, true), key.pub_base64));
    // A key configured as its key line alone.
    const std::string line = testkit::read_text(key.dir / "key.pub").substr(testkit::read_text(key.dir / "key.pub").find('\n') + 1);
    EXPECT_TRUE(minisign::verify(file, key.sign(bytes), line));
}

TEST_F(Minisign, TamperedInputsFail) {
    ReleaseKey other;
    const std::string good = key.sign(bytes);
    const std::string good_legacy = key.sign(bytes, true);
    std::string flipped = bytes;
    flipped[1234] ^= 1;
    auto sig_text = *minisign::base64_decode(good);
    std::string edited = sig_text;
    edited.replace(edited.find("timestamp:1"), 11, "timestamp:2");

    struct Case {
        std::string name, content, sig, pub;
    };
    const std::vector<Case> cases = {
        {"flipped byte", flipped, good, key.pub_base64},
        {"flipped byte, legacy", flipped, good_legacy, key.pub_base64},
        {"another key", bytes, other.sign(bytes), key.pub_base64},
        {"edited trusted comment", bytes, testing::base64(edited), key.pub_base64},
        {"bad Base64 signature", bytes, "not*base64", key.pub_base64},
        {"bad Base64 key", bytes, good, "%%%%"},
        {"truncated signature", bytes, testing::base64(sig_text.substr(0, 60)), key.pub_base64},
    };
    for (const auto& c : cases) {
        testkit::write_text(file, c.content);
        auto r = minisign::verify(file, c.sig, c.pub);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message.rfind("minisign signature", 0), 0u) << c.name << ": " << r.error().message;
        EXPECT_EQ(error_text("stable", r.error().message), kSignatureFailed) << c.name;
    }
}

TEST(Base64, StrictDecode) {
    EXPECT_EQ(minisign::base64_decode("aGVsbG8="), "hello");
    EXPECT_EQ(minisign::base64_decode(" aGk= \n"), "hi");
    for (const char* bad : {"aGVsbG8", "aGV=sbG8", "aG!s", "===="}) EXPECT_FALSE(minisign::base64_decode(bad)) << bad;
}

}  // namespace
}  // namespace mondrel::updater
