#pragma once
// A scripted HTTPS/1.1 server on 127.0.0.1 for tests of downloads: each path has a route (status,
// body, how the body is framed, Range support, a slow or cut-off body). Its certificate is made
// afresh and written to a file the client trusts (ca_file()). Every request is recorded.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/fake_server.hpp"

namespace mondrel::testnet {

struct Route {
    int status = 200;
    std::shared_ptr<const std::string> body = std::make_shared<std::string>();
    std::vector<std::pair<std::string, std::string>> headers;
    // Content-Length: the body's size (true), none with the end of the connection ending the
    // body (false), or exactly this text.
    bool content_length = true;
    std::optional<std::string> length_text;
    bool honour_range = false;                // "Range: bytes=N-" → 206 with Content-Range
    std::optional<size_t> cut_at;             // the connection drops after this many body bytes
    std::chrono::milliseconds piece_delay{0}; // a pause before each 64 KiB piece

    static Route text(std::string body, int status = 200) {
        Route r;
        r.status = status;
        r.body = std::make_shared<std::string>(std::move(body));
        return r;
    }
};

class HttpsServer {
public:
    HttpsServer();
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path = "/") const;
    // The PEM file of the server's certificate.
    const std::string& ca_file() const { return ca_file_; }

    // Sets the route of a path (without query); unknown paths answer 404.
    void route(const std::string& path, Route r);

    std::vector<Recorded> requests();
    // The requests to this path (query ignored).
    std::vector<Recorded> requests_to(const std::string& path);
    bool wait_requests(size_t n, std::chrono::milliseconds limit);

private:
    struct Impl;
    void accept_loop();
    void serve(int fd);
    std::unique_ptr<Impl> impl_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::string ca_file_;
    std::mutex m_;
    std::condition_variable cv_;
    std::map<std::string, Route> routes_;
    std::vector<Recorded> requests_;
    std::vector<int> open_fds_;
    bool stopping_ = false;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

}  // namespace mondrel::testnet
