#pragma once
// The shared HTTP client over libcurl.
//  - Requests are built with Request (method, URL, headers, a raw or multipart body, one time
//    limit for the whole exchange) and sent with Client::send, which gives a lazy Op: nothing
//    is sent until a runtime drives it, and dropping the started operation aborts the transfer.
//  - Every request carries the user agent "QuevraVoice/<version>"; connecting may take 4 s;
//    idle connections are kept 300 s; TCP keep-alive probes start after 30 s.
//  - Proxies come from the environment (http_proxy, https_proxy, all_proxy, no_proxy); TLS is
//    always checked against the system's certificate store (or the configured CA file).
//  - A header or MIME text holding CR, LF or NUL is refused before anything is sent.
//  - Headers and bodies are never logged.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "net/error.hpp"
#include "net/op.hpp"

namespace mondrel::net {

// The program's version, as every request's user agent carries it.
const std::string& program_version();
// "QuevraVoice/" followed by the program version.
const std::string& user_agent();

using Headers = std::vector<std::pair<std::string, std::string>>;

// One part of a multipart form.
struct Part {
    std::string name;
    std::string data;
    std::optional<std::string> file_name;
    std::optional<std::string> mime;
};

// The status line and headers of a reply, seen before its body when the body is streamed.
struct ResponseHead {
    uint16_t status = 0;
    Headers headers;
    // The value of the first header with this name (letter case ignored).
    std::optional<std::string> header(std::string_view name) const;
};

struct Response {
    uint16_t status = 0;
    Headers headers;
    std::string body;  // empty when the body went to a sink
    std::optional<std::string> header(std::string_view name) const;
    // Decodes the body as JSON (a repeated key keeps the last value). A failure is a Network
    // error "error decoding response body: ...".
    Result<json::Json, HttpError> json() const;
};

// Receives a streamed body. on_head runs once before the first body byte (or at the end of a
// reply without body); returning false from either aborts the transfer (a Network error).
struct BodySink {
    std::function<bool(const ResponseHead&)> on_head;
    std::function<bool(std::string_view)> on_data;
};

class Request {
public:
    Request(std::string method, std::string url) : method_(std::move(method)), url_(std::move(url)) {}
    static Request get(std::string url) { return Request("GET", std::move(url)); }
    static Request post(std::string url) { return Request("POST", std::move(url)); }

    Request& header(std::string name, std::string value) {
        headers_.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    Request& body(std::string bytes, std::string content_type = {}) {
        body_ = std::move(bytes);
        if (!content_type.empty()) header("Content-Type", std::move(content_type));
        return *this;
    }
    Request& part(Part p) {
        parts_.push_back(std::move(p));
        multipart_ = true;
        return *this;
    }
    Request& text_part(std::string name, std::string value) {
        return part(Part{std::move(name), std::move(value), std::nullopt, std::nullopt});
    }
    // The limit for the whole exchange; zero means none.
    Request& timeout(std::chrono::milliseconds t) {
        timeout_ = t;
        return *this;
    }
    // Fails the exchange as a time-out when no byte arrives for this long; zero means no check.
    Request& stall_timeout(std::chrono::seconds t) {
        stall_ = t;
        return *this;
    }
    Request& follow_redirects(bool on) {
        follow_ = on;
        return *this;
    }
    Request& sink(BodySink s) {
        sink_ = std::move(s);
        return *this;
    }

    const std::string& method() const { return method_; }
    const std::string& url() const { return url_; }
    const Headers& headers() const { return headers_; }
    const std::optional<std::string>& raw_body() const { return body_; }
    const std::vector<Part>& parts() const { return parts_; }
    bool is_multipart() const { return multipart_; }
    std::chrono::milliseconds time_limit() const { return timeout_; }
    std::chrono::seconds stall_limit() const { return stall_; }
    bool follows_redirects() const { return follow_; }
    const std::optional<BodySink>& body_sink() const { return sink_; }

private:
    std::string method_;
    std::string url_;
    Headers headers_;
    std::optional<std::string> body_;
    std::vector<Part> parts_;
    bool multipart_ = false;
    std::chrono::milliseconds timeout_{0};
    std::chrono::seconds stall_{0};
    bool follow_ = true;
    std::optional<BodySink> sink_;
};

// Why a request would be refused before sending (a CR, LF or NUL in a header or MIME text),
// or none when it is fine.
std::optional<std::string> check_request(const Request& req);

// Removes every occurrence of `url` from `text` (error texts never carry request URLs).
std::string strip_url(std::string text, std::string_view url);

struct ClientConfig {
    std::string user_agent = net::user_agent();
    std::chrono::milliseconds connect_timeout{4000};
    std::chrono::seconds idle_keep{300};
    std::chrono::seconds keepalive{30};
    // Only https addresses (redirects included); anything else fails before sending.
    bool https_only = false;
    // A certificate file trusted instead of the system's store (tests' loopback servers).
    std::string ca_file;
};

using SendResult = Result<Response, HttpError>;

// The HTTP client: settings shared by every request; the connections belong to the runtime
// that drives the request. Copies are cheap and share nothing mutable.
class Client {
public:
    Client() = default;
    explicit Client(ClientConfig cfg) : cfg_(std::move(cfg)) {}

    Op<SendResult> send(Request req) const;
    const ClientConfig& config() const { return cfg_; }

private:
    ClientConfig cfg_;
};

}  // namespace mondrel::net
