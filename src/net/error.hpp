#pragma once
// What an HTTP exchange can fail with, before or instead of a reply.
#include <string>

namespace mondrel::net {

struct HttpError {
    enum class Kind {
        Timeout,  // the exchange's time limit passed (connecting, sending or reading)
        Network,  // any other transport failure; the message is the client's text without the URL
        Refused,  // the request was refused before anything was sent (a bad header or MIME text)
        Busy,     // a network worker thread tried to block on network work
    };
    Kind kind = Kind::Network;
    std::string message;
    // A Network failure in the TLS handshake or the check of the server's certificate.
    bool tls = false;

    bool is_timeout() const { return kind == Kind::Timeout; }
    bool operator==(const HttpError&) const = default;
};

}  // namespace mondrel::net
