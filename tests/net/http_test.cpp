#include "net/http.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "net/fake_server.hpp"
#include "net/runtime.hpp"
#include "testkit/testkit.hpp"

using namespace std::chrono_literals;
using mondrel::net::Client;
using mondrel::net::HttpError;
using mondrel::net::Request;
using mondrel::net::Runtime;
using mondrel::net::SendResult;
using mondrel::testnet::FakeServer;
using mondrel::testnet::Reply;
using Clock = std::chrono::steady_clock;

namespace {

SendResult send(Runtime& rt, Request req) {
    auto r = rt.block_on(Client().send(std::move(req)));
    EXPECT_TRUE(r.ok());
    return std::move(r).value();
}

int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

}  // namespace

TEST(HttpClient, SendsUserAgentHeadersAndBodyAndReadsTheReply) {
    FakeServer srv;
    srv.push(Reply{201, {{"X-Answer", "42"}}, R"({"a":1,"a":2})"});
    Runtime rt("mondrel-net", 2);
    // Large enough that libcurl would otherwise wait for "100 Continue" first.
    std::string payload(1'200'000, 'p');
    auto r = send(rt, Request::post(srv.url("/v1/things?x=1")).header("X-One", "1").body(payload, "text/plain"));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->header("x-answer"), "42");
    auto j = r->json();
    ASSERT_TRUE(j.ok());
    EXPECT_EQ((*j)["a"], 2);

    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/v1/things?x=1");
    EXPECT_EQ(reqs[0].header("User-Agent"), "QuevraVoice/" MONDREL_VERSION);
    EXPECT_EQ(mondrel::net::user_agent(), "QuevraVoice/" MONDREL_VERSION);
    EXPECT_EQ(reqs[0].header("X-One"), "1");
    EXPECT_EQ(reqs[0].header("Content-Type"), "text/plain");
    EXPECT_FALSE(reqs[0].header("Expect"));
    EXPECT_EQ(reqs[0].body, payload);
}

TEST(HttpClient, NonJsonBodyIsADecodingNetworkError) {
    FakeServer srv;
    srv.push(Reply{200, {}, "<html>"});
    Runtime rt("mondrel-net", 1);
    auto r = send(rt, Request::get(srv.url()));
    ASSERT_TRUE(r.ok());
    auto j = r->json();
    ASSERT_FALSE(j.ok());
    EXPECT_EQ(j.error().kind, HttpError::Kind::Network);
    EXPECT_EQ(j.error().message.rfind("error decoding response body: ", 0), 0u) << j.error().message;
}

TEST(HttpClient, AReplyHeldPastTheLimitIsATimeout) {
    FakeServer srv;
    srv.push(Reply{.headers = {}, .delay = 5000ms});
    Runtime rt("mondrel-net", 2);
    auto t0 = Clock::now();
    auto r = send(rt, Request::get(srv.url("/slow")).timeout(1000ms));
    auto took = Clock::now() - t0;
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, HttpError::Kind::Timeout) << r.error().message;
    EXPECT_GE(took, 950ms);
    EXPECT_LT(took, 1500ms);
    EXPECT_EQ(r.error().message.find("127.0.0.1:"), std::string::npos) << r.error().message;
}

TEST(HttpClient, AClosedPortIsANetworkErrorWithoutTheUrl) {
    std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1/audio/transcriptions";
    Runtime rt("mondrel-net", 1);
    auto r = send(rt, Request::get(url).timeout(2000ms));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, HttpError::Kind::Network);
    EXPECT_FALSE(r.error().message.empty());
    EXPECT_EQ(r.error().message.find(url), std::string::npos) << r.error().message;
    EXPECT_EQ(r.error().message.find("/v1/audio"), std::string::npos) << r.error().message;
}

TEST(HttpClient, ASelfSignedCertificateIsRefused) {
    mondrel::testnet::SelfSignedServer srv;
    Runtime rt("mondrel-net", 1);
    auto r = send(rt, Request::get(srv.url("/x")).timeout(3000ms));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, HttpError::Kind::Network) << r.error().message;
    EXPECT_NE(r.error().message.find("certificate"), std::string::npos) << r.error().message;
}

TEST(HttpClient, TheProxyFromTheEnvironmentGetsTheRequest) {
    FakeServer proxy;
    mondrel::testkit::ScopedEnv a("http_proxy", proxy.url());
    mondrel::testkit::ScopedEnv b("no_proxy", std::nullopt);
    mondrel::testkit::ScopedEnv c("NO_PROXY", std::nullopt);
    Runtime rt("mondrel-net", 1);
    auto r = send(rt, Request::get("http://speech.invalid/v1/models").timeout(3000ms));
    ASSERT_TRUE(r.ok()) << r.error().message;
    auto reqs = proxy.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, "http://speech.invalid/v1/models");
}

TEST(HttpClient, TwoRequestsToOneHostShareOneConnection) {
    FakeServer srv;
    Runtime rt("mondrel-net", 2);
    ASSERT_TRUE(send(rt, Request::get(srv.url("/a"))).ok());
    ASSERT_TRUE(send(rt, Request::post(srv.url("/b")).text_part("k", "v")).ok());
    EXPECT_EQ(srv.requests().size(), 2u);
    EXPECT_EQ(srv.connections(), 1);
}

TEST(HttpClient, BodiesGoOutWholeAgainAfterARedirect) {
    // A 307 sends the same body again: the parts must be read from their start once more.
    FakeServer srv;
    Runtime rt("mondrel-net", 1);
    const std::string bytes = std::string("a\0b\r\nc", 6) + std::string(100000, 'x');
    srv.push(Reply{307, {{"Location", "/again"}}, ""});
    auto r = send(rt, Request::post(srv.url("/parts")).part({"file", bytes, "a.ogg", "audio/ogg"}).text_part("model", "m"));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->status, 200);
    srv.push(Reply{307, {{"Location", "/raw-again"}}, ""});
    r = send(rt, Request::post(srv.url("/raw")).body(bytes, "audio/ogg"));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->status, 200);
    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[1].target, "/again");
    EXPECT_EQ(reqs[3].target, "/raw-again");
    for (size_t i = 0; i < 2; ++i) {
        auto parts = mondrel::testnet::split_multipart(reqs[i]);
        ASSERT_EQ(parts.size(), 2u) << i;
        EXPECT_TRUE(parts[0].data == bytes) << i << ": " << parts[0].data.size() << " bytes";
        EXPECT_EQ(parts[1].data, "m") << i;
        EXPECT_TRUE(reqs[2 + i].body == bytes) << i << ": " << reqs[2 + i].body.size() << " bytes";
    }
}

TEST(HttpClient, EachCopyOfAnOperationSendsTheWholeBody) {
    // The request moves into the transfer only when nothing else holds the operation.
    FakeServer srv;
    Runtime rt("mondrel-net", 1);
    const std::string bytes(70000, 'z');
    auto op = Client().send(Request::post(srv.url("/x")).body(bytes, "audio/ogg").part({"f", bytes, "f", "a/b"}));
    auto copy = op;
    ASSERT_TRUE(rt.block_on(std::move(op)).ok());
    ASSERT_TRUE(rt.block_on(std::move(copy)).ok());
    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 2u);
    for (const auto& q : reqs) {
        auto parts = mondrel::testnet::split_multipart(q);
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_TRUE(parts[0].data == bytes) << parts[0].data.size() << " bytes";
    }
}

TEST(HttpClient, AnUndrivenOperationSendsNothing) {
    FakeServer srv;
    {
        auto op = Client().send(Request::get(srv.url()));
        EXPECT_TRUE(op.valid());
        EXPECT_FALSE(srv.wait_requests(1, 200ms));
    }
    EXPECT_EQ(srv.connections(), 0);
}

TEST(HttpClient, DroppingAStartedOperationClosesItsConnection) {
    FakeServer srv;
    srv.push(Reply{.headers = {}, .hold = true});
    Runtime rt("mondrel-net", 2);
    {
        auto h = rt.start(Client().send(Request::get(srv.url("/held"))));
        ASSERT_TRUE(srv.wait_requests(1, 3000ms));
        EXPECT_EQ(srv.closed(), 0);
    }
    EXPECT_TRUE(srv.wait_closed(1, 100ms));
}

TEST(HttpClient, BlockOnWithALimitDropsTheOperation) {
    FakeServer srv;
    srv.push(Reply{.headers = {}, .hold = true});
    Runtime rt("mondrel-net", 2);
    auto r = rt.block_on(Client().send(Request::get(srv.url())), 300ms);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, HttpError::Kind::Timeout);
    EXPECT_TRUE(srv.wait_closed(1, 1000ms));
}

TEST(HttpClient, AWorkerThreadThatBlocksGetsAnError) {
    FakeServer srv;
    Runtime rt("mondrel-net", 2);
    // The outer operation runs on a worker and tries to block on more network work there.
    mondrel::net::Op<bool> outer([&srv](Runtime& inner_rt, const mondrel::net::CancelPtr&, mondrel::net::Op<bool>::Done done) {
        auto r = inner_rt.block_on(Client().send(Request::get(srv.url())));
        done(!r.ok() && r.error().kind == HttpError::Kind::Busy);
    });
    auto r = rt.block_on(std::move(outer), 3000ms);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(*r);
    EXPECT_EQ(srv.requests().size(), 0u);
}

TEST(HttpClient, LineBreaksInHeadersOrMimeTextsAreRefusedBeforeSending) {
    FakeServer srv;
    Runtime rt("mondrel-net", 1);
    struct Case {
        const char* what;
        Request req;
    };
    std::vector<Case> cases = {
        {"header CR LF", Request::get(srv.url()).header("X-Key", "a\r\nX-Evil: 1")},
        {"header LF", Request::get(srv.url()).header("X-Key", "a\nb")},
        {"header NUL", Request::get(srv.url()).header("X-Key", std::string("a\0b", 3))},
        {"header name", Request::get(srv.url()).header("X Key", "a")},
        {"MIME", Request::post(srv.url()).part({"file", "abc", "audio.ogg", "audio/ogg\r\nX: 1"})},
        {"file name", Request::post(srv.url()).part({"file", "abc", "a\r\n.ogg", "audio/ogg"})},
    };
    for (auto& c : cases) {
        auto r = send(rt, c.req);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().kind, HttpError::Kind::Refused) << c.what;
        EXPECT_EQ(r.error().message.find("X-Evil"), std::string::npos) << c.what;
    }
    EXPECT_FALSE(srv.wait_requests(1, 100ms));
    EXPECT_EQ(srv.connections(), 0);
}

TEST(HttpClient, ABodyStreamsToItsSinkAndTheSinkCanStopIt) {
    FakeServer srv;
    std::string big(200000, 'x');
    srv.push(Reply{206, {{"Content-Range", "bytes 0-199999/200000"}}, big});
    srv.push(Reply{200, {}, big});
    Runtime rt("mondrel-net", 1);
    uint16_t seen_status = 0;
    std::string got;
    mondrel::net::BodySink sink{[&](const mondrel::net::ResponseHead& h) {
                                    seen_status = h.status;
                                    return true;
                                },
                                [&](std::string_view d) {
                                    got.append(d);
                                    return true;
                                }};
    auto r = send(rt, Request::get(srv.url()).sink(sink));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(seen_status, 206);
    EXPECT_EQ(got, big);
    EXPECT_TRUE(r->body.empty());

    mondrel::net::BodySink refuse{[](const mondrel::net::ResponseHead& h) { return h.status == 206; }, nullptr};
    auto r2 = send(rt, Request::get(srv.url()).sink(refuse));
    ASSERT_FALSE(r2.ok());
    EXPECT_EQ(r2.error().kind, HttpError::Kind::Network);
}

TEST(HttpClient, StripUrlRemovesEveryCopy) {
    EXPECT_EQ(mondrel::net::strip_url("error sending request for url (http://h/x): refused http://h/x", "http://h/x"),
              "error sending request for url (): refused");
    EXPECT_EQ(mondrel::net::strip_url("plain", "http://h/x"), "plain");
}

TEST(HttpClient, OperationsChainAndMapOnTheRuntime) {
    FakeServer srv;
    srv.push(Reply{200, {}, R"({"next":"/second"})"});
    srv.push(Reply{200, {}, R"({"done":true})"});
    Runtime rt("mondrel-net", 2);
    Client client;
    std::string base = srv.url("");
    auto op = client.send(Request::get(srv.url("/first")))
                  .and_then([client, base](SendResult r) {
                      std::string next = r.ok() ? (*r->json())["next"].get<std::string>() : "/none";
                      return client.send(Request::get(base + next));
                  })
                  .then([](SendResult r) { return r.ok() && (*r->json())["done"] == true; });
    auto out = rt.block_on(std::move(op));
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(*out);
    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].target, "/second");
    EXPECT_EQ(srv.connections(), 1);
}

// A time limit on an operation: past it the operation yields the limit's value and the transfer
// in flight is aborted (the held reply never arrives); a reply within it wins and the limit's
// value is never made.
TEST(RuntimeTimeLimit, TheReplyOrTheLimitWhicheverComesFirst) {
    struct Case {
        std::chrono::milliseconds delay;
        std::chrono::milliseconds limit;
        bool limited;
    };
    for (const Case& c : {Case{5000ms, 300ms, true}, Case{0ms, 3000ms, false}}) {
        FakeServer srv;
        srv.push(Reply{.headers = {}, .delay = c.delay});
        Runtime rt("mondrel-net", 2);
        auto limit_made = std::make_shared<std::atomic<int>>(0);
        auto op = Client()
                      .send(Request::get(srv.url("/held")).timeout(10000ms))
                      .then([](SendResult r) { return r.ok() ? r->status : -1; });
        auto t0 = Clock::now();
        auto r = rt.block_on(mondrel::net::with_time_limit<int>(std::move(op), c.limit, [limit_made] {
            ++*limit_made;
            return 999;
        }));
        ASSERT_TRUE(r.ok());
        if (c.limited) {
            EXPECT_EQ(*r, 999);
            EXPECT_GE(Clock::now() - t0, c.limit);
        } else {
            EXPECT_EQ(*r, 200);
        }
        EXPECT_EQ(*limit_made, c.limited ? 1 : 0);
    }
}

// The end of the program: stopping the runtime ends its workers, drops the transfer still open
// (its waiter gets the error at once and the connection closes) and runs later jobs on the caller.
TEST(RuntimeStop, AnOpenTransferIsDroppedAndLaterJobsRunOnTheCaller) {
    FakeServer srv;
    srv.push(Reply{.headers = {}, .hold = true});
    Runtime rt("mondrel-net", 2);
    auto h = rt.start(Client().send(Request::get(srv.url("/held"))));
    ASSERT_TRUE(srv.wait_requests(1, 3000ms));
    EXPECT_TRUE(rt.stop(1000ms));
    auto r = h.wait_for(100ms);
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(r->ok());
    EXPECT_EQ(r->error().kind, HttpError::Kind::Network);
    EXPECT_EQ(r->error().message, "the network runtime stopped");
    EXPECT_TRUE(srv.wait_closed(1, 1000ms));

    const auto caller = std::this_thread::get_id();
    std::thread::id ran_on;
    rt.post([&] { ran_on = std::this_thread::get_id(); });
    EXPECT_EQ(ran_on, caller);
    EXPECT_EQ(rt.after(10ms, [] {}), 0u);
}
