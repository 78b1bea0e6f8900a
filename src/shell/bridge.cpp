#include "shell/bridge.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <httplib.h>

#include <thread>

#include "appconfig/app_context.hpp"
#include "commands/dispatcher.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/oneshot.hpp"
#include "shell/capabilities.hpp"
#include "shell/events.hpp"
#include "shell/main_loop.hpp"
#include "shell/window.hpp"
#include "ui_assets/assets.hpp"
#include "shell/wire.hpp"

namespace mondrel::shell {

using commands::Answer;

struct Bridge::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::string secret;
    commands::Dispatcher* dispatcher = nullptr;
    MainLoop* loop = nullptr;
    Events* events = nullptr;
    WindowHost* windows = nullptr;
    AssetSource assets;
    std::atomic<bool> stopping{false};

    bool permitted(const httplib::Request& req) const {
        std::string host = req.get_header_value("Host");
        if (host != "ipc.localhost" && host != "127.0.0.1:" + std::to_string(port)) return false;
        if (req.has_header("Origin") && req.get_header_value("Origin") != kPagesOrigin) return false;
        if (!req.has_header(kSecretHeader)) return false;
        std::string given = req.get_header_value(kSecretHeader);
        return given.size() == secret.size() && CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
    }

    static void send(httplib::Response& res, const WireReply& w) {
        res.status = w.status;
        res.set_content(w.body, w.content_type);
    }
    static void send_answer(httplib::Response& res, const Answer& a) { send(res, to_wire(a)); }

    void ipc(const httplib::Request& req, httplib::Response& res) {
        std::string name = req.matches[1];
        std::string label = req.get_header_value(kLabelHeader);
        auto read = read_body(name, req.get_header_value("Content-Type"), req.body);
        if (auto* w = std::get_if<WireReply>(&read)) {
            send(res, *w);
            return;
        }
        commands::Body body = std::move(std::get<commands::Body>(read));
        if (name.rfind("plugin:", 0) == 0) {
            auto [tx, rx] = oneshot<Answer>();
            auto txp = std::make_shared<OneshotSender<Answer>>(std::move(tx));
            loop->post([this, txp, op = name.substr(7), label, body]() {
                txp->send(run_plugin(label, op, body, *events, *windows));
            });
            auto a = rx.recv();
            send_answer(res, a ? *a : Answer::error(commands::kStillStarting));
            return;
        }
        auto [tx, rx] = oneshot<std::optional<Answer>>();
        auto txp = std::make_shared<OneshotSender<std::optional<Answer>>>(std::move(tx));
        bool posted = loop->post([this, txp, name, label, body = std::move(body)]() mutable {
            bool known = dispatcher->invoke(name, std::move(body), label, [txp](Answer a) { txp->send(std::move(a)); });
            if (!known) txp->send(std::nullopt);
        });
        if (!posted) {
            res.status = 503;
            res.set_content(json::write(json::Json("The program is ending")), "application/json");
            return;
        }
        auto got = rx.recv();
        if (!got) {
            send_answer(res, Answer::error(got.error().message));
            return;
        }
        if (!*got) {
            send(res, not_found(name));
            return;
        }
        send_answer(res, **got);
    }

    void event_stream(const httplib::Request&, httplib::Response& res) {
        auto sub = events->subscribe();
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, sub, first = true](size_t, httplib::DataSink& sink) mutable {
                if (first) {
                    first = false;
                    const std::string hello = ": connected\n\n";
                    return sink.write(hello.data(), hello.size());
                }
                Event e;
                auto st = sub->recv_for(std::chrono::milliseconds(250), e);
                if (st == RecvStatus::Closed || stopping) return false;
                if (st == RecvStatus::Timeout) {
                    const std::string ping = ": ping\n\n";
                    return sink.write(ping.data(), ping.size());
                }
                std::string msg = "data: " + e.to_json() + "\n\n";
                return sink.write(msg.data(), msg.size());
            },
            [this, sub](bool) { events->unsubscribe(sub); });
    }
};

Result<std::unique_ptr<Bridge>> Bridge::start(commands::Dispatcher& dispatcher, MainLoop& loop, Events& events,
                                              WindowHost& windows, AssetSource assets) {
    std::unique_ptr<Bridge> b(new Bridge);
    b->impl_ = std::make_unique<Impl>();
    Impl& im = *b->impl_;
    im.dispatcher = &dispatcher;
    im.loop = &loop;
    im.events = &events;
    im.windows = &windows;
    im.assets = std::move(assets);
    unsigned char raw[32];
    if (RAND_bytes(raw, sizeof raw) != 1) return Error("Couldn't make the bridge secret");
    static const char* hex = "0123456789abcdef";
    for (unsigned char c : raw) {
        im.secret += hex[c >> 4];
        im.secret += hex[c & 15];
    }
    OPENSSL_cleanse(raw, sizeof raw);

    Impl* p = &im;
    im.server.set_pre_routing_handler([p](const httplib::Request& req, httplib::Response& res) {
        if (p->permitted(req)) return httplib::Server::HandlerResponse::Unhandled;
        res.status = 403;
        res.set_content(json::write(json::Json("Forbidden")), "application/json");
        return httplib::Server::HandlerResponse::Handled;
    });
    im.server.Post(R"(/ipc/(.*))", [p](const httplib::Request& req, httplib::Response& res) { p->ipc(req, res); });
    im.server.Get("/events", [p](const httplib::Request& req, httplib::Response& res) { p->event_stream(req, res); });
    if (!im.assets) {
        im.assets = [](const std::string& target) -> std::optional<Asset> {
            auto r = ui_assets::serve(ui_assets::embedded(), lib::kContentSecurityPolicy, target);
            if (r.status == 404) return std::nullopt;
            return Asset{r.status, std::move(r.body), std::move(r.content_type), std::move(r.csp), ""};
        };
    }
    im.server.Get(R"(/(.*))", [p](const httplib::Request& req, httplib::Response& res) {
        std::optional<Asset> a = p->assets(req.target.empty() ? req.path : req.target);
        if (!a) {
            res.status = 404;
            return;
        }
        res.status = a->status;
        if (!a->encoding.empty()) res.set_header("Content-Encoding", a->encoding);
        if (!a->csp.empty()) res.set_header("Content-Security-Policy", a->csp);
        res.set_content(a->body, a->content_type);
    });
    im.port = im.server.bind_to_any_port("127.0.0.1");
    if (im.port <= 0) return Error("Couldn't open the bridge on 127.0.0.1");
    im.thread = std::thread([p] { p->server.listen_after_bind(); });
    return b;
}

Bridge::~Bridge() { stop(); }

void Bridge::stop() {
    if (!impl_) return;
    impl_->stopping = true;
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

int Bridge::port() const { return impl_->port; }
const std::string& Bridge::secret() const { return impl_->secret; }
std::string Bridge::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

Status Bridge::write_bridge_file(const std::filesystem::path& dir) const {
    json::OJson o;
    o["url"] = url();
    o["header"] = kSecretHeader;
    o["secret"] = impl_->secret;
    std::string text = json::write(o, 2);
    auto target = dir / "bridge.json";
    auto tmp = dir / "bridge.json.tmp";
    ::unlink(tmp.c_str());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fs::os_error(errno);
    ::close(fd);
    return fs::write_atomic_via(target, tmp, text);
}

}  // namespace mondrel::shell
