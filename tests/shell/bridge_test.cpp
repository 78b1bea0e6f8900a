#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "commands/dispatcher.hpp"
#include "commands/info.hpp"
#include "shell/bridge.hpp"
#include "shell/events.hpp"
#include "shell/main_loop.hpp"
#include "shell/window.hpp"
#include "testkit/commands.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace std::chrono_literals;

namespace {

struct Running {
    commands::Env env;
    commands::Dispatcher dispatcher{env};
    shell::MainLoop loop;
    shell::Events events;
    shell::HeadlessWindows windows;
    std::unique_ptr<shell::Bridge> bridge;
    std::thread main;

    Running() {
        env.state_registered = true;
        env.data_dir = "/data";
        env.events = &events;
        commands::register_info_commands(dispatcher);
        auto b = shell::Bridge::start(dispatcher, loop, events, windows);
        EXPECT_TRUE(b.ok());
        bridge = std::move(*b);
        main = std::thread([this] { loop.run(); });
    }
    ~Running() {
        bridge->stop();
        loop.quit(0);
        main.join();
    }
    httplib::Headers headers(const std::string& label = "main") const {
        return {{shell::kSecretHeader, bridge->secret()}, {shell::kLabelHeader, label}, {"Origin", shell::kPagesOrigin}};
    }
    httplib::Result post(const std::string& name, const std::string& body, const httplib::Headers& h,
                         const char* ctype = "application/json") {
        httplib::Client cli("127.0.0.1", bridge->port());
        cli.set_read_timeout(10, 0);
        return cli.Post(("/ipc/" + name).c_str(), h, body, ctype);
    }
};

}  // namespace

TEST(Bridge, AnswersCommandsInTheWireForms) {
    Running r;
    auto ok = r.post("app_info", "{}", r.headers());
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(ok->body.find("{\"version\":\"0.7.8\",\"data_dir\":\"/data\",\"windows_name\":"), 0u);

    auto missing = r.post("App_info", "{}", r.headers());
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "\"Command App_info not found\"");

    auto bad = r.post("app_info", "{not json", r.headers());
    EXPECT_EQ(bad->status, 400);

    testkit::CommandBorrower borrow(r.dispatcher, {"app_info"});
    const std::string echo_bytes = borrow(commands::Kind::Sync, commands::Guard::None, [](commands::Call& c) {
        return commands::Answer::raw(std::get<commands::Bytes>(c.body()));
    });
    auto bytes = r.post(echo_bytes, std::string("\0\xff\x01", 3), r.headers(), "application/octet-stream");
    EXPECT_EQ(bytes->status, 200);
    EXPECT_EQ(bytes->get_header_value("Content-Type"), "application/octet-stream");
    EXPECT_EQ(bytes->body, std::string("\0\xff\x01", 3));

    const std::string section = borrow(commands::Kind::Sync, commands::Guard::None, [](commands::Call& c) {
        auto v = c.json_arg("settings");
        if (!v) return commands::Answer::error(v.error().message);
        return commands::Answer::null();
    });
    auto dup = r.post(section, R"({"settings": 1, "settings": 2})", r.headers());
    EXPECT_EQ(dup->status, 400);
    EXPECT_EQ(dup->body, "\"invalid args `settings` for command `" + section + "`: duplicate field `settings`\"");
    auto deep = r.post(section, std::string(100000, '[') + std::string(100000, ']'), r.headers());
    ASSERT_TRUE(deep);  // no crash
    EXPECT_EQ(deep->status, 400);
}

TEST(Bridge, RefusesRequestsWithoutTheSecretOrFromElsewhere) {
    Running r;
    int ran = 0;
    testkit::CommandBorrower borrow(r.dispatcher);
    const std::string counter = borrow(commands::Kind::Sync, commands::Guard::None, [&](commands::Call&) {
        ++ran;
        return commands::Answer::null();
    });
    std::string port = std::to_string(r.bridge->port());
    std::string secret = r.bridge->secret();
    std::string upper = secret;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    struct Case {
        const char* what;
        httplib::Headers h;
    } cases[] = {
        {"no secret", {{"Origin", shell::kPagesOrigin}}},
        {"secret in capitals", {{shell::kSecretHeader, upper}}},
        {"prefixed secret", {{shell::kSecretHeader, "x" + secret}}},
        {"foreign origin", {{shell::kSecretHeader, secret}, {"Origin", "http://evil.example"}}},
        {"null origin", {{shell::kSecretHeader, secret}, {"Origin", "null"}}},
        {"localhost host", {{shell::kSecretHeader, secret}, {"Host", "localhost:" + port}}},
    };
    for (auto& c : cases) {
        auto res = r.post(counter, "{}", c.h);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, 403) << c.what;
    }
    EXPECT_EQ(ran, 0);
    auto via_page_host = r.post(counter, "{}", {{shell::kSecretHeader, secret}, {"Host", "ipc.localhost"}});
    EXPECT_EQ(via_page_host->status, 200);
    EXPECT_EQ(ran, 1);
}

TEST(Bridge, ShellOperationsFollowTheGrantPerWindow) {
    Running r;
    auto drag = r.post("plugin:window|start_dragging", "{}", r.headers("pill"));
    EXPECT_EQ(drag->status, 200);
    auto mini = r.post("plugin:window|minimize", "{}", r.headers("pill"));
    EXPECT_EQ(mini->status, 200);
    for (auto op : {"plugin:window|set_size", "plugin:window|hide", "plugin:window|close"}) {
        auto res = r.post(op, R"({"value": {"width": 10, "height": 10}})", r.headers("pill"));
        EXPECT_EQ(res->status, 400) << op;
        EXPECT_NE(res->body.find("not allowed"), std::string::npos) << res->body;
    }
    auto export_window = r.post("plugin:window|minimize", "{}", r.headers("pdf0"));
    EXPECT_EQ(export_window->status, 400);
    EXPECT_EQ(r.post("plugin:process|restart", "{}", r.headers("main"))->status, 200);
    EXPECT_EQ(r.windows.calls(), (std::vector<std::string>{"pill:start_dragging", "pill:minimize", "app:restart"}));
    // Back-end commands answer every window, the export window included.
    for (auto label : {"main", "live", "pill", "recbar", "pdf0"}) EXPECT_EQ(r.post("app_info", "{}", r.headers(label))->status, 200);
}

TEST(Bridge, EventsReachEveryStreamWithTheirTarget) {
    Running r;
    auto listen = [&](const std::string& label, size_t want) {
        return std::async(std::launch::async, [&r, label, want] {
            httplib::Client cli("127.0.0.1", r.bridge->port());
            cli.set_read_timeout(10, 0);
            std::string got;
            std::vector<std::string> events;
            cli.Get(("/events?label=" + label).c_str(), r.headers(label), [&](const char* data, size_t n) {
                got.append(data, n);
                size_t pos;
                while ((pos = got.find("\n\n")) != std::string::npos) {
                    std::string chunk = got.substr(0, pos);
                    got.erase(0, pos + 2);
                    if (chunk.rfind("data: ", 0) == 0) events.push_back(chunk.substr(6));
                }
                return events.size() < want;
            });
            return events;
        });
    };
    auto main_stream = listen("main", 2);
    auto live_stream = listen("live", 2);
    testkit::wait_for([&] { return r.events.subscriber_count() >= 2; }, 10s);
    ASSERT_EQ(r.events.subscriber_count(), 2u);
    auto res = r.post("plugin:event|emit", R"({"event": "navigate", "payload": "note:12"})", r.headers("main"));
    EXPECT_EQ(res->status, 200);
    r.events.emit_to("pill", "pill-state", json::Json{{"state", "idle"}});
    const std::vector<std::string> expect = {R"({"event":"navigate","payload":"note:12","target":null})",
                                             R"({"event":"pill-state","payload":{"state":"idle"},"target":"pill"})"};
    EXPECT_EQ(main_stream.get(), expect);
    EXPECT_EQ(live_stream.get(), expect);
}
