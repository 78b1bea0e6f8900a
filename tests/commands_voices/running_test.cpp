// The voices page in a headless test copy with the generated speaker model in place: people come
// in from a picked voiceprints file, the switch turns on without a download, the check finds the
// two identical prints, and rename, merge, forget and the wipe change voices.db.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "local/speech_fixture.hpp"
#include "testkit/program.hpp"

using namespace mondrel;
using json::Json;
namespace stdfs = std::filesystem;

namespace {

Json print_of(float first) {
    Json a = Json::array();
    a.push_back(first);
    for (int i = 1; i < 192; ++i) a.push_back(0.25);
    return a;
}

TEST(VoicesPageRunning, ImportCheckEditAndWipe) {
    testkit::TempDir d;
    const stdfs::path data = d / "data", models = d / "models";
    stdfs::create_directories(models / "voice");
    stdfs::copy_file(speech_test::models() / "voice" / "qvr-voice-ecapa-1.onnx", models / "voice" / "qvr-voice-ecapa-1.onnx");
    testkit::write_text(models / "voice" / "qvr.json", R"({"verified": true})");
    stdfs::create_directories(data);
    const stdfs::path prints = d / "prints.json";
    testkit::write_text(prints,
                        Json{{"voiceprints", {{"Ann", print_of(1)}, {" Bea ", print_of(1)}, {"Cy", print_of(-9)}, {"Short", {1, 2}}}}}.dump());
    const stdfs::path answers = d / "dialogs.json";
    testkit::write_text(answers, Json::array({prints.string()}).dump());

    testkit::HeadlessOptions o;
    o.env["MONDREL_MODELS_DIR"] = models.string();
    o.env["MONDREL_FAKE_DIALOGS"] = answers.string();
    testkit::HeadlessProgram p(data, d.path(), o);
    ASSERT_TRUE(p.ready()) << p.error();
    auto post = [&](const char* name, const Json& body) {
        auto r = p.post(name, body.dump());
        EXPECT_NE(r.status, 0) << name;
        return r;
    };

    auto picked = post("voices_import_pick", Json::object());
    ASSERT_EQ(picked.status, 200) << picked.body;
    EXPECT_EQ(picked.body, R"({"path":")" + prints.string() +
                               R"(","people":[{"name":"Bea","exists":false},{"name":"Ann","exists":false},{"name":"Cy","exists":false}]})");
    auto imported = post("voices_import", {{"path", prints.string()}, {"names", {"Ann", "Bea", "Cy"}}});
    EXPECT_EQ(imported.body, "3");

    auto on = post("voices_enable", {{"on", true}});
    ASSERT_EQ(on.status, 200) << on.body;
    Json settings = json::parse(on.body).value();
    EXPECT_EQ(settings["voices"]["enabled"], true);
    EXPECT_TRUE(settings["voices"]["consent_at"].is_string());

    Json status = json::parse(post("voices_status", Json::object()).body).value();
    EXPECT_EQ(status["enabled"], true);
    EXPECT_EQ(status["model"]["state"], "ready");  // present: no download was started
    ASSERT_EQ(status["people"].size(), 3u);
    EXPECT_EQ(status["people"][0]["name"], "Ann");
    const int64_t ann = status["people"][0]["id"], bea = status["people"][1]["id"], cy = status["people"][2]["id"];

    EXPECT_EQ(post("voices_check", Json::object()).body, R"([{"a":"Ann","b":"Bea","score":1.0}])");
    EXPECT_EQ(post("voices_rename", {{"id", cy}, {"name", "ann"}}).body, R"("ann already exists; use Merge")");
    EXPECT_EQ(post("voices_rename", {{"id", bea}, {"name", " Bee "}}).body, "null");
    EXPECT_EQ(post("voices_merge", {{"from", bea}, {"into", ann}}).body, "null");
    Json history = json::parse(post("voices_history", {{"id", ann}}).body).value();
    ASSERT_EQ(history.size(), 4u);
    EXPECT_EQ(history[0]["kind"], "merged");
    EXPECT_EQ(history[0]["detail"].get<std::string>().rfind("Merged with Bee on ", 0), 0u);
    EXPECT_EQ(history[1]["kind"], "renamed");
    EXPECT_EQ(post("voices_forget", {{"ids", {cy}}}).body, "null");
    status = json::parse(post("voices_status", Json::object()).body).value();
    ASSERT_EQ(status["people"].size(), 1u);
    EXPECT_EQ(status["people"][0]["samples"], 2);

    EXPECT_EQ(post("voices_delete_all", {{"confirm", "delete"}}).body, R"("Type DELETE to confirm")");
    EXPECT_EQ(post("voices_delete_all", {{"confirm", "DELETE"}}).body, "null");
    EXPECT_FALSE(stdfs::exists(data / "voices.db"));
    EXPECT_EQ(post("voices_enable", {{"on", false}}).status, 200);
    EXPECT_TRUE(p.end());
}

}  // namespace
