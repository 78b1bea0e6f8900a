#pragma once
// The loopback bridge of a headless test copy: the pages (or a test) call commands over HTTP on
// 127.0.0.1 and read events as a Server-Sent Events stream. Every request must carry the per-run
// secret and come with an allowed Host and Origin, else 403 and nothing runs.
//
//   POST /ipc/<command>   JSON or octet-stream body -> 200 JSON | 200 octet-stream | 4xx JSON string
//   POST /emit            {event, target, payload}: the shell's event emit (target null: every
//                         window) for the window named by the X-Quevra-Window header
//   GET  /events?label=L  text/event-stream, one "data: {event, payload, target}" per event
//   GET  /<path>          the embedded pages (or what the given asset source answers)
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace mondrel::commands {
class Dispatcher;
}

namespace mondrel::shell {

class Events;
class MainLoop;
class WindowHost;

inline constexpr const char* kSecretHeader = "X-Quevra-Bridge-Secret";
inline constexpr const char* kLabelHeader = "X-Quevra-Window";
inline constexpr const char* kPagesOrigin = "http://ipc.localhost";

struct Asset {
    int status = 200;
    std::string body;
    std::string content_type;
    std::string csp;       // the page's policy, for pages only
    std::string encoding;  // "br" when the body is Brotli-compressed, else ""
};
// Answers a GET by its request target exactly as received ("/index.html"); none for 404.
using AssetSource = std::function<std::optional<Asset>(const std::string& target)>;

class Bridge {
public:
    // Binds 127.0.0.1 on a free port and serves on a thread of its own. Headers must arrive
    // within 5 s; a header over 64 KiB gets 431, one that can't be read 400, a body over 64 MiB
    // 413 unread. Up to 32 connections per local user that have shown the secret (one more gets
    // 503), and 16 that haven't yet, of which a new one closes the oldest. A stop answers
    // commands still running with 503 "The program is closing" and takes at most about a second.
    static Result<std::unique_ptr<Bridge>> start(commands::Dispatcher& dispatcher, MainLoop& loop, Events& events,
                                                 WindowHost& windows, AssetSource assets = {});
    ~Bridge();
    void stop();
    int port() const;
    const std::string& secret() const;
    std::string url() const;
    // Writes {"url", "header", "secret"} to <dir>/bridge.json with mode 0600.
    Status write_bridge_file(const std::filesystem::path& dir) const;

    struct Impl;

private:
    Bridge() = default;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mondrel::shell
