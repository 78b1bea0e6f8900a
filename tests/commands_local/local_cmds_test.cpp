#include "commands_local/local_cmds.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "local/digest.hpp"
#include "local_provider/download.hpp"
#include "local/gpu/runtime.hpp"
#include "net/fake_server.hpp"
#include "stt/provider.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
using commands::Answer;

namespace {

struct Cmds {
    commands::Env env;
    commands::Dispatcher d{env};
    Cmds() { commands_local::register_local_commands(d); }
    Answer call(std::string_view name) {
        auto p = std::make_shared<std::promise<Answer>>();
        auto fut = p->get_future();
        EXPECT_TRUE(d.invoke(name, json::Json::object(), "main", [p](Answer a) { p->set_value(std::move(a)); }));
        if (fut.wait_for(10s) != std::future_status::ready) return Answer::error("no answer");
        return fut.get();
    }
};

class RuntimeDownloadCommand : public ::testing::Test {
protected:
    void TearDown() override {
        local::download::shutdown();
        local::download::set_seams({});
        local::gpu::runtime::set_table(nullptr);
        stt::set_endpoints(saved);
    }
    testkit::TempDir dir;
    testkit::ScopedEnv models_env{"MONDREL_MODELS_DIR", dir.path().string()};
    stt::Endpoints saved = stt::endpoints();
    Cmds c;
};

TEST_F(RuntimeDownloadCommand, TheBuiltInTableHasNoChecksumsYet) {
    Answer a = c.call("gpu_download_runtime");
    EXPECT_EQ(a.error_text(), "Graphics-card support can't be downloaded in this version: its checksums are missing");
}

TEST_F(RuntimeDownloadCommand, TwoQuickStartsMakeOneJobAndTooLittleSpaceIsRefused) {
    testnet::FakeServer server;
    testnet::Reply held;
    held.hold = true;
    server.set_default(held);
    stt::Endpoints e = saved;
    e.runtime_packages = "http://127.0.0.1:" + std::to_string(server.port()) + "/packages";
    stt::set_endpoints(e);
    auto t = std::make_shared<local::gpu::runtime::Table>(*local::gpu::runtime::table());
    t->package = "runtime.zip";
    t->package_size = 1000;
    t->package_sha256 = std::string(64, 'a');
    local::gpu::runtime::set_table(t);

    local::download::Seams s;
    s.free_space = [](const std::filesystem::path&) -> std::optional<uint64_t> { return 500001000; };
    local::download::set_seams(s);
    EXPECT_EQ(c.call("gpu_download_runtime").json_text, "null");
    EXPECT_EQ(c.call("gpu_download_runtime").json_text, "null");
    ASSERT_TRUE(server.wait_requests(1, 10s));
    EXPECT_EQ(server.requests()[0].target, "/packages/runtime.zip");
    EXPECT_TRUE(local::download::cancel(local::download::kRuntimeKey));
    local::download::shutdown();
    EXPECT_EQ(server.requests().size(), 1u);

    s.free_space = [](const std::filesystem::path&) -> std::optional<uint64_t> { return 500000999; };
    local::download::set_seams(s);
    EXPECT_EQ(c.call("gpu_download_runtime").error_text(),
              "Not enough free space: it needs 500 MB, and 500 MB is free");
}

}  // namespace
