// The update commands over the real updater, its loopback feed and a recording process control.
#include <gtest/gtest.h>

#include <thread>

#include "commands/screens_fixture.hpp"
#include "updater/fixture.hpp"

namespace mondrel::commands {
namespace {

using state::UpdateStatus;
using testing::ScreensFixture;

class Updates : public ::testing::Test, public updater::testing::UpdaterFixture {
protected:
    std::vector<std::thread> checks;
    std::unique_ptr<ScreensFixture> f;
    std::string release = "#!/bin/sh\necho new\n" + std::string(20000, '#');

    void SetUp() override {
        ScreenOps ops;
        // As the updater's own thread does it: the check runs elsewhere, the request returns.
        ops.request_update_check = [this] { checks.emplace_back([this] { updater::check(app); }); };
        ops.install_update = [this] { return updater::install_ready(app); };
        f = std::make_unique<ScreensFixture>(ops, &st);
    }
    void TearDown() override {
        for (auto& t : checks) t.join();
    }
    void make_ready() {
        offer(0, "0.9.0", release);
        updater::check(app);
        ASSERT_EQ(updater::status(app), UpdateStatus::ready("0.9.0", false));
    }
    std::filesystem::path marker() { return data.path() / "restarted-for-update"; }
    size_t starts() {
        std::lock_guard lk(process->m);
        return process->starts.size();
    }
};

TEST_F(Updates, StatusCopiesTheUpdatersState) {
    EXPECT_EQ(f->text("update_status"), R"({"state":"idle"})");
    updater::set_status(app, UpdateStatus::downloading("0.9.0", 512, std::nullopt));
    EXPECT_EQ(f->text("update_status"), R"({"state":"downloading","version":"0.9.0","done":512,"total":null})");
    updater::set_status(app, UpdateStatus::ready("0.9.0", true));
    EXPECT_EQ(f->text("update_status"), R"({"state":"ready","version":"0.9.0","queued":true})");
}

TEST_F(Updates, CheckWaitsForTheCheckAndAnswersItsOutcome) {
    offer(0, "0.9.0", release);
    EXPECT_EQ(f->text("check_updates"), R"({"state":"ready","version":"0.9.0","queued":false})");
    EXPECT_EQ(testkit::read_text(program), "#!/bin/sh\necho old\n");  // downloaded, not installed
}

TEST_F(Updates, CheckWithoutTheNetworkIsAnErrorStatusNotAFailedCall) {
    // Nothing listens on the discard port: every endpoint refuses.
    app.endpoints = {"https://127.0.0.1:9/a/channels/stable.json", "https://127.0.0.1:9/b/channels/stable.json"};
    const std::string answer = f->text("check_updates");
    auto j = json::parse(answer).value();
    EXPECT_EQ(j["state"], "error") << answer;
    EXPECT_FALSE(j["message"].get<std::string>().empty()) << answer;
    EXPECT_EQ(j.size(), 2u);
}

TEST_F(Updates, InstallRefusesWhileBusyAndQueuesDuringARecording) {
    // A recording without an update, then a dictation with one: the busy sentence.
    notes_busy = true;
    EXPECT_EQ(f->error("install_update"), "Busy dictating; try again in a moment");
    notes_busy = false;
    updater::set_status(app, UpdateStatus::up_to_date());
    EXPECT_EQ(f->error("install_update"), "No update is ready");
    make_ready();
    dictating = true;
    EXPECT_EQ(f->error("install_update"), "Busy dictating; try again in a moment");
    dictating = false;
    // During a recording the ready update waits for its end.
    notes_busy = true;
    EXPECT_EQ(f->text("install_update"), "null");
    EXPECT_EQ(states().back(), "ready");
    EXPECT_EQ(payloads().back(), R"({"state":"ready","version":"0.9.0","queued":true})");
    EXPECT_EQ(f->text("update_status"), R"({"state":"ready","version":"0.9.0","queued":true})");
    EXPECT_EQ(starts(), 0u);
    EXPECT_EQ(testkit::read_text(program), "#!/bin/sh\necho old\n");
    EXPECT_FALSE(std::filesystem::exists(marker()));
}

TEST_F(Updates, AFailedInstallerStartKeepsTheUpdateForTheNextRequest) {
    make_ready();
    // The program file turned into a folder with something in it: replacing it fails.
    std::filesystem::remove(program);
    std::filesystem::create_directories(program / "inside");
    const std::string first = f->error("install_update");
    EXPECT_NE(first.find("replacing " + program.string() + " failed"), std::string::npos) << first;
    EXPECT_FALSE(std::filesystem::exists(marker()));
    EXPECT_EQ(f->text("update_status"), R"({"state":"ready","version":"0.9.0","queued":false})");
    // The status still reads ready, and the next request reaches the installer again.
    EXPECT_EQ(f->error("install_update"), first);
    std::filesystem::remove_all(program);
    EXPECT_EQ(f->text("install_update"), "null");
    EXPECT_EQ(testkit::read_text(program), release);
    EXPECT_EQ(starts(), 1u);
    EXPECT_EQ(hand_offs.load(), 1);
}

}  // namespace
}  // namespace mondrel::commands
