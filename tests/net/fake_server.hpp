#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for tests. It records every request as raw bytes,
// counts connections (opened and closed by the peer) and answers with scripted replies.
// It also serves as a forward proxy (the request target is then an absolute URL).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mondrel::testnet {

struct Recorded {
    std::string raw;     // head and body exactly as received
    std::string method;  // "POST"
    std::string target;  // "/v1/x" or "http://host/x" through a proxy
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int connection = 0;  // 1-based number of the connection it came on
    std::optional<std::string> header(const std::string& name) const;
    size_t count(const std::string& name) const;
};

struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body = "{}";
    std::chrono::milliseconds delay{0};  // before the reply is sent
    bool hold = false;                   // never answer; keep the connection open
    // Sends the head (with the whole body's length) and only this many bytes of the body, then
    // ends its side of the connection.
    std::optional<size_t> cut = std::nullopt;
    // Sends the head (with the whole body's length) and only this many bytes of the body, then
    // sends nothing more and keeps the connection open until the peer closes it.
    std::optional<size_t> stall_after = std::nullopt;
};

// One part of a multipart/form-data body.
struct FormPart {
    std::string name;
    std::optional<std::string> file_name;
    std::optional<std::string> content_type;
    std::string data;
};
// Splits a multipart body by the boundary of the Content-Type header, keeping the order.
std::vector<FormPart> split_multipart(const Recorded& r);

class FakeServer {
public:
    FakeServer();
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path = "/") const;

    // Replies are used in order; when none is left, the default one answers.
    void push(Reply r);
    void set_default(Reply r);

    std::vector<Recorded> requests();
    int connections();
    int closed();
    bool wait_requests(size_t n, std::chrono::milliseconds limit);
    bool wait_closed(int n, std::chrono::milliseconds limit);

private:
    void accept_loop();
    void serve(int fd, int number);
    Reply next_reply();

    int listen_fd_ = -1;
    int port_ = 0;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Reply> script_;
    Reply default_;
    std::vector<Recorded> requests_;
    std::vector<int> open_fds_;
    int connections_ = 0;
    int closed_ = 0;
    bool stopping_ = false;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

// An HTTPS server with a freshly made self-signed certificate (answers 200 "{}").
class SelfSignedServer {
public:
    SelfSignedServer();
    ~SelfSignedServer();
    int port() const { return port_; }
    std::string url(const std::string& path = "/") const;

private:
    struct Impl;
    Impl* impl_;
    int port_ = 0;
};

}  // namespace mondrel::testnet
