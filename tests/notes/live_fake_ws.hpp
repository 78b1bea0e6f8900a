#pragma once
// A WebSocket server on 127.0.0.1 that the live stream's tests script: per connection it accepts,
// refuses the opening request, accepts and closes at once, drops the connection unread, or
// stalls; it records each connection's target, request headers and frames, and hands every frame
// to a test hook that may answer or close. The TLS variant serves a fresh certificate for
// 127.0.0.1, which the test writes out so that the client can be made to trust it.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mondrel::testlive {

class FakeWsServer {
public:
    enum class Mode { Accept, Refuse, AcceptThenClose, Drop, Stall };
    struct Frame {
        bool text = false;
        std::string data;
    };
    struct Record {
        std::string target;
        std::map<std::string, std::string> headers;  // names lower-cased
        std::vector<Frame> frames;
        std::chrono::steady_clock::time_point at;  // accepted
        bool ended = false;
    };
    // One open connection, reachable from the hooks (they run on the server's thread).
    class Peer {
    public:
        virtual ~Peer() = default;
        virtual void send_text(std::string message) = 0;
        virtual void send_binary(std::string data) = 0;
        virtual void ping() = 0;
        virtual void close() = 0;
        size_t index = 0;  // of its record
    };

    enum class Transport { Plain, Tls };
    explicit FakeWsServer(Transport transport = Transport::Plain);
    ~FakeWsServer();
    // The TLS variant's certificate, PEM (empty for the plain one).
    std::string certificate_pem() const;
    FakeWsServer(const FakeWsServer&) = delete;
    FakeWsServer& operator=(const FakeWsServer&) = delete;

    // "http://127.0.0.1:<port>" (TLS: "https://"): the host the stream turns into "ws://" ("wss://").
    std::string host() const;
    // The modes of the next connections, in order; after them, `then`.
    void script(std::vector<Mode> first, Mode then = Mode::Accept);
    // Called for every frame the client sends (set before the first connection).
    std::function<void(Peer&, const Frame&)> on_frame;

    std::vector<Record> records() const;
    // Waits until the records satisfy `pred`; false after `limit`.
    bool wait_until(const std::function<bool(const std::vector<Record>&)>& pred,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

    // Internal, for the sessions.
    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace mondrel::testlive
