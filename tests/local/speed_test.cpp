#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/installed.hpp"
#include "core/log.hpp"
#include "local/engine.hpp"
#include "local/models.hpp"
#include "local/report.hpp"
#include "local/speech_fixture.hpp"
#include "local_provider/status.hpp"

using namespace mondrel;
using namespace mondrel::local;

namespace {

TEST(SpeedTest, TheGeneratedTransducerIsTimedOnTheBuiltInClip) {
    speech_test::ModelsFolder mf;
    mf.install("transducer", "parakeet-v2");
    mf.support();
    set_seams({});
    std::vector<std::string> events;
    Installed<ReportSinks> sinks;
    ASSERT_TRUE(set_model_sink([&](const std::string& e, const std::string&) { events.push_back(e); }));
    log::Capture cap;

    auto ms = speed_test("parakeet-v2");
    ASSERT_TRUE(ms) << ms.error().message;
    ModelManifest m = read_manifest(model_dir("parakeet-v2"));
    EXPECT_TRUE(m.verified);
    EXPECT_EQ(m.speed_ms, *ms);
    EXPECT_EQ(m.clip_ms, 2900u);
    EXPECT_EQ(m.device, std::nullopt);
    EXPECT_TRUE(cap.contains("model parakeet-v2: " + std::to_string(*ms) + " ms for the 2900 ms test clip"));
    EXPECT_EQ(events, std::vector<std::string>{"local-model"});
    EXPECT_EQ(speed_test("x").error().message, "Unknown model");
    clear_cache();
}

}  // namespace
