#include "shell/bridge.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "appconfig/app_context.hpp"
#include "commands/dispatcher.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/thread.hpp"
#include "shell/capabilities.hpp"
#include "shell/events.hpp"
#include "shell/main_loop.hpp"
#include "shell/window.hpp"
#include "shell/wire.hpp"
#include "ui_assets/assets.hpp"

namespace mondrel::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using commands::Answer;
using namespace std::chrono_literals;

namespace {

// A request's headers arrive within this time, else the connection is closed.
constexpr auto kHeaderTime = 5s;
// The body of an admitted request arrives within this time.
constexpr auto kBodyTime = 30s;
// Larger bodies are refused with 413 before any of them is read. Every command's arguments fit.
constexpr std::uint64_t kBodyLimit = std::uint64_t(64) << 20;
constexpr std::uint32_t kHeaderLimit = 64 << 10;
// Connections per local user that have shown the secret; a further one is answered 503.
constexpr int kPerPeer = 32;
// Connections that have not shown the secret yet, of any user. A new one beyond these closes the
// oldest: a real client sends its request at once, so the oldest is the one trickling its
// header, and no number of them keeps anyone else out.
constexpr size_t kUnproven = 16;
// How long a connection refused before its request was read whole may still send, so that its
// answer is read rather than lost to a reset.
constexpr auto kLinger = 2s;
// Event bytes a stream may fall behind its reader before it is closed.
constexpr size_t kStreamBacklog = size_t(8) << 20;
constexpr auto kPing = 15s;
// How long a stop waits for answers already being written.
constexpr auto kStopGrace = 1s;

constexpr const char* kClosing = "The program is closing";

std::string json_text(const std::string& s) { return json::write(json::Json(s)); }
std::string_view sv(boost::string_view v) { return {v.data(), v.size()}; }

// Work handed to the bridge's thread from other threads; dropped once the bridge has stopped.
struct Gate {
    std::mutex m;
    asio::io_context* ioc = nullptr;
    void post(std::function<void()> f) {
        std::lock_guard lk(m);
        if (ioc) asio::post(*ioc, std::move(f));
    }
    void close() {
        std::lock_guard lk(m);
        ioc = nullptr;
    }
};

// The user that owns the other end of a loopback connection (both ends are sockets of this
// machine), as /proc/net/tcp lists it; "?" when it can't be told. Read once per connection, when
// it first shows the secret.
std::string peer_key(const tcp::socket& s) {
    beast::error_code ec;
    const auto remote = s.remote_endpoint(ec);
    if (ec) return "?";
    const auto local = s.local_endpoint(ec);
    if (ec || !remote.address().is_v4() || !local.address().is_v4()) return "?";
    auto hex = [](const tcp::endpoint& e) {
        char b[16];
        std::snprintf(b, sizeof b, "%08X:%04X", htonl(e.address().to_v4().to_uint()), unsigned(e.port()));
        return std::string(b);
    };
    const std::string them = hex(remote), us = hex(local);
    std::ifstream f("/proc/net/tcp");
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string sl, laddr, raddr, st, queues, timer, retr, uid;
        in >> sl >> laddr >> raddr >> st >> queues >> timer >> retr >> uid;
        if (laddr == them && raddr == us) return "uid " + uid;
    }
    return "?";
}

class Session;

}  // namespace

struct Bridge::Impl {
    std::string secret;
    int port = 0;
    commands::Dispatcher* dispatcher = nullptr;
    MainLoop* loop = nullptr;
    Events* events = nullptr;
    WindowHost* windows = nullptr;
    AssetSource assets;

    // Bridge thread only.
    // Connections that have shown the secret, per user.
    std::map<std::string, int> peers;
    // Connections that have not, oldest first.
    std::list<Session*> unproven;
    std::map<Session*, std::weak_ptr<Session>> live;
    // Open connections, for a stop that waits for their last answers.
    std::mutex open_m;
    std::condition_variable open_cv;
    size_t open = 0;

    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    // Destroyed before the members above: the connections it still holds use them.
    asio::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    asio::steady_timer accept_retry{ioc};
    std::thread thread;
    // Connections whose command is still running; nothing else holds them meanwhile. Destroyed
    // first, while the context is still there.
    std::map<Session*, std::shared_ptr<Session>> waiting;
    bool stopped = false;

    bool permitted(const http::request_header<>& req) const {
        const auto host = req[http::field::host];
        if (host != "ipc.localhost" && host != "127.0.0.1:" + std::to_string(port)) return false;
        if (req.find(http::field::origin) != req.end() && req[http::field::origin] != kPagesOrigin) return false;
        const auto given = req.find(kSecretHeader);
        if (given == req.end()) return false;
        const auto v = given->value();
        return v.size() == secret.size() && CRYPTO_memcmp(v.data(), secret.data(), secret.size()) == 0;
    }

    void accept();
    void close_all();
};

namespace {

// One connection: requests one after another (kept alive while the client asks), or one event
// stream. Runs on the bridge thread; nothing here waits for a command: its answer comes back
// through the gate.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(Bridge::Impl& im, tcp::socket s) : im_(im), stream_(std::move(s)), ping_(im.ioc) {
        unproven_at_ = im_.unproven.insert(im_.unproven.end(), this);
        std::lock_guard lk(im_.open_m);
        ++im_.open;
    }
    ~Session() {
        if (sub_) im_.events->unsubscribe(sub_);
        if (proven_ && --im_.peers[peer_] <= 0) im_.peers.erase(peer_);
        unlist();
        im_.live.erase(this);
        std::lock_guard lk(im_.open_m);
        --im_.open;
        im_.open_cv.notify_all();
    }

    void start() {
        im_.live[this] = weak_from_this();
        read_header();
    }

    // The bridge stops: a command still running is answered 503, everything else ends now.
    void stop() {
        closing_ = true;
        if (awaiting_) {
            awaiting_ = false;
            im_.waiting.erase(this);
            reply(503, "application/json", json_text(kClosing), false);
            return;
        }
        if (!writing_) shut();
    }

    // Closes a connection that has not shown the secret to make room for a newer one.
    void crowd_out() {
        unlist();
        closing_ = true;
        shut();
    }

    // The answer of the command this connection waits for (bridge thread).
    void answered(WireReply w) {
        if (!awaiting_) return;
        awaiting_ = false;
        im_.waiting.erase(this);
        reply(w.status, std::move(w.content_type), std::move(w.body), keep_);
    }

private:
    void shut() {
        beast::error_code ec;
        ping_.cancel();
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.close();
    }

    void read_header() {
        head_.emplace();
        head_->header_limit(kHeaderLimit);
        head_->body_limit(std::numeric_limits<std::uint64_t>::max());  // checked below, before any byte of it
        stream_.expires_after(kHeaderTime);
        http::async_read_header(stream_, buf_, *head_, [self = shared_from_this()](beast::error_code ec, size_t) {
            self->on_header(ec);
        });
    }

    void on_header(beast::error_code ec) {
        if (closing_) return shut();
        if (ec == http::error::header_limit)
            return refuse(431, "The request header is larger than 64 KiB");
        if (ec && ec.category() == http::make_error_code(http::error::bad_version).category() &&
            ec != http::error::end_of_stream && ec != http::error::partial_message)
            return refuse(400, "The request is not valid HTTP: " + ec.message());
        if (ec) return shut();
        auto& req = head_->get();
        keep_ = req.keep_alive();
        const bool has_body = head_->chunked() || head_->content_length().value_or(0) > 0;
        if (!im_.permitted(req)) return refuse(403, "Forbidden");
        if (!proven_ && !prove()) return refuse(503, "Too many connections");
        target_ = std::string(req.target());
        const std::string path = target_.substr(0, target_.find('?'));
        if (req.method() == http::verb::post) {
            if (head_->content_length() && *head_->content_length() > kBodyLimit)
                return refuse(413, "The request body is larger than 64 MiB");
            label_ = std::string(sv(req[kLabelHeader]));
            if (path.rfind("/ipc/", 0) == 0) return read_body(percent_decode(path.substr(5)));
            if (path == "/emit") return read_body("");
            return reply(404, "application/json", json_text("Not found"), false);
        }
        if (has_body) keep_ = false;  // its body is never read
        if (req.method() == http::verb::get) {
            if (path == "/events") return stream_events();
            std::optional<Asset> a = im_.assets(target_);
            if (!a) return reply(404, "", "", keep_);
            extra_.clear();
            if (!a->encoding.empty()) extra_.emplace_back("Content-Encoding", a->encoding);
            if (!a->csp.empty()) extra_.emplace_back("Content-Security-Policy", a->csp);
            return reply(a->status, std::move(a->content_type), std::move(a->body), keep_);
        }
        reply(404, "", "", false);
    }

    // Reads the body straight into the form the command takes: bytes stay bytes, JSON text is
    // parsed and let go before the command runs.
    void read_body(std::string name) {
        name_ = std::move(name);
        const auto ctype = head_->get()[http::field::content_type];
        stream_.expires_after(kBodyTime);
        auto self = shared_from_this();
        if (ctype.starts_with("application/octet-stream") && !name_.empty()) {
            bytes_.emplace(std::move(*head_));
            bytes_->body_limit(kBodyLimit);
            http::async_read(stream_, buf_, *bytes_, [self](beast::error_code ec, size_t) {
                if (!self->body_read(ec)) return;
                commands::Body body(std::move(self->bytes_->get().body()));
                self->bytes_.reset();
                self->run(std::move(body));
            });
            return;
        }
        text_.emplace(std::move(*head_));
        text_->body_limit(kBodyLimit);
        http::async_read(stream_, buf_, *text_, [self](beast::error_code ec, size_t) {
            if (!self->body_read(ec)) return;
            auto read = shell::read_body(self->name_.empty() ? "emit" : self->name_,
                                         sv(self->text_->get()[http::field::content_type]), self->text_->get().body());
            self->text_.reset();
            if (auto* w = std::get_if<WireReply>(&read)) return self->reply(w->status, w->content_type, w->body, self->keep_);
            self->run(std::move(std::get<commands::Body>(read)));
        });
    }

    bool body_read(beast::error_code ec) {
        if (ec == http::error::body_limit) {
            refuse(413, "The request body is larger than 64 MiB");
            return false;
        }
        if (ec || closing_) {
            shut();
            return false;
        }
        stream_.expires_never();  // the command may take its time; the answer comes through the gate
        return true;
    }

    // Hands the call to the main thread; the answer comes back through the gate.
    void run(commands::Body body) {
        struct Once {
            std::shared_ptr<Gate> gate;
            std::weak_ptr<Session> to;
            std::atomic<bool> sent{false};
            void send(WireReply w) {
                if (sent.exchange(true)) return;
                gate->post([to = to, w = std::move(w)]() mutable {
                    if (auto s = to.lock()) s->answered(std::move(w));
                });
            }
            // Dropped unanswered: the main loop ended with the call still queued.
            ~Once() { send(WireReply{503, "application/json", json_text(kClosing)}); }
        };
        auto once = std::make_shared<Once>();
        once->gate = im_.gate;
        once->to = weak_from_this();
        awaiting_ = true;
        im_.waiting[this] = shared_from_this();
        std::string name = name_;
        if (name.empty()) {
            // POST /emit {event, target, payload}: the shell's emit for every window, or for one.
            const auto* j = std::get_if<json::Json>(&body);
            const bool to_one = j && j->is_object() && j->contains("target") && !(*j)["target"].is_null();
            name = to_one ? "plugin:event|emit_to" : "plugin:event|emit";
        }
        bool posted;
        if (name.rfind("plugin:", 0) == 0) {
            posted = im_.loop->post([once, op = name.substr(7), label = label_, body = std::move(body),
                                     events = im_.events, windows = im_.windows] {
                once->send(to_wire(run_plugin(label, op, body, *events, *windows)));
            });
        } else {
            posted = im_.loop->post([once, name, label = label_, body = std::move(body),
                                     dispatcher = im_.dispatcher]() mutable {
                const bool known = dispatcher->invoke(name, std::move(body), label,
                                                      [once](Answer a) { once->send(to_wire(a)); });
                if (!known) once->send(not_found(name));
            });
        }
        if (!posted) {
            once->sent = true;
            awaiting_ = false;
            im_.waiting.erase(this);
            reply(503, "application/json", json_text(kClosing), false);
        }
    }

    // The first request with the secret: the connection now counts against its user's cap, or
    // false when that user already has all of theirs open.
    bool prove() {
        std::string peer = peer_key(stream_.socket());
        int& n = im_.peers[peer];
        if (n >= kPerPeer) return false;
        ++n;
        peer_ = std::move(peer);
        proven_ = true;
        unlist();
        return true;
    }

    void unlist() {
        if (!listed_) return;
        im_.unproven.erase(unproven_at_);
        listed_ = false;
    }

    // Answers with an error and closes, letting the client send what it still has meanwhile.
    void refuse(int status, const std::string& sentence) {
        reply(status, "application/json", json_text(sentence), false, true);
    }

    void reply(int status, std::string content_type, std::string body, bool keep, bool linger = false) {
        if (closing_) keep = false;
        res_ = {};
        res_.version(11);
        res_.result(static_cast<unsigned>(status));
        if (!content_type.empty()) res_.set(http::field::content_type, content_type);
        for (auto& [f, v] : extra_) res_.set(f, v);
        extra_.clear();
        res_.body() = std::move(body);
        res_.keep_alive(keep);
        res_.prepare_payload();
        writing_ = true;
        stream_.expires_after(kBodyTime);
        http::async_write(stream_, res_, [self = shared_from_this(), keep, linger](beast::error_code ec, size_t) {
            self->writing_ = false;
            self->res_ = {};
            if (!ec && linger && !self->closing_) return self->linger();
            if (ec || !keep || self->closing_) return self->shut();
            self->read_header();
        });
    }

    // Ends the sending side, then reads and drops whatever the client still sends, for a while:
    // closing with unread bytes would reset the connection, and the answer could be lost.
    void linger() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        if (ec) return shut();
        stream_.expires_after(kLinger);
        drain();
    }
    void drain() {
        buf_.clear();
        stream_.async_read_some(buf_.prepare(16 << 10), [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec || self->closing_) return self->shut();
            self->drain();
        });
    }

    // GET /events: a Server-Sent Events stream, fed from the events' own thread through the
    // gate. A reader that falls far behind is dropped.
    void stream_events() {
        keep_ = false;
        std::weak_ptr<Session> weak = weak_from_this();
        std::shared_ptr<Gate> gate = im_.gate;
        sub_ = im_.events->subscribe([weak, gate](const Event& e) {
            gate->post([weak, msg = "data: " + e.to_json() + "\n\n"]() mutable {
                if (auto s = weak.lock()) s->push(std::move(msg));
            });
        });
        stream_.expires_never();
        std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
            "Transfer-Encoding: chunked\r\n\r\n";
        out_.push_back(std::move(head));
        push(": connected\n\n");
        ping();
        // The client never sends anything more: a finished read means it went away.
        stream_.async_read_some(asio::buffer(&probe_, 1), [self = shared_from_this()](beast::error_code, size_t) {
            self->closing_ = true;
            self->shut();
        });
    }

    void ping() {
        ping_.expires_after(kPing);
        ping_.async_wait([weak = weak_from_this()](beast::error_code ec) {
            auto s = weak.lock();
            if (ec || !s || s->closing_) return;
            s->push(": ping\n\n");
            s->ping();
        });
    }

    void push(std::string msg) {
        if (closing_) return;
        char size[24];
        std::snprintf(size, sizeof size, "%zx\r\n", msg.size());
        std::string chunk = size + msg + "\r\n";
        out_bytes_ += chunk.size();
        out_.push_back(std::move(chunk));
        if (out_bytes_ > kStreamBacklog) {
            log::warn("mondrel_lib::bridge", "an event stream fell too far behind; closing it");
            closing_ = true;
            return shut();
        }
        if (!writing_) write_next();
    }

    void write_next() {
        if (closing_) return shut();
        if (out_.empty()) return;
        writing_ = true;
        asio::async_write(stream_.socket(), asio::buffer(out_.front()),
                          [self = shared_from_this()](beast::error_code ec, size_t n) {
                              self->writing_ = false;
                              self->out_bytes_ -= std::min(self->out_bytes_, n);
                              self->out_.pop_front();
                              if (ec) {
                                  self->closing_ = true;
                                  return self->shut();
                              }
                              self->write_next();
                          });
    }

    Bridge::Impl& im_;
    beast::tcp_stream stream_;
    beast::flat_buffer buf_;
    // The user at the other end, read when the connection first shows the secret.
    std::string peer_;
    bool proven_ = false;
    // The place among the connections without the secret, while listed there.
    std::list<Session*>::iterator unproven_at_;
    bool listed_ = true;
    std::optional<http::request_parser<http::empty_body>> head_;
    std::optional<http::request_parser<http::string_body>> text_;
    std::optional<http::request_parser<http::vector_body<uint8_t>>> bytes_;
    http::response<http::string_body> res_;
    std::vector<std::pair<std::string, std::string>> extra_;
    std::string target_, label_, name_;
    bool keep_ = false;
    bool awaiting_ = false;  // a command runs for this connection
    bool writing_ = false;
    bool closing_ = false;
    // The event stream.
    Events::Subscription sub_;
    std::deque<std::string> out_;
    size_t out_bytes_ = 0;
    asio::steady_timer ping_;
    char probe_ = 0;
};

}  // namespace

void Bridge::Impl::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket s) {
        if (ec) {
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
            // Out of descriptors, say: try again shortly rather than spin.
            accept_retry.expires_after(50ms);
            accept_retry.async_wait([this](beast::error_code e) {
                if (!e) accept();
            });
            return;
        }
        if (unproven.size() >= kUnproven) unproven.front()->crowd_out();
        beast::error_code ignore;
        s.set_option(tcp::no_delay(true), ignore);
        std::make_shared<Session>(*this, std::move(s))->start();
        accept();
    });
}

void Bridge::Impl::close_all() {
    beast::error_code ignore;
    acceptor.close(ignore);
    accept_retry.cancel();
    std::vector<std::shared_ptr<Session>> all;
    for (auto& [p, w] : live)
        if (auto s = w.lock()) all.push_back(std::move(s));
    for (auto& s : all) s->stop();
}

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

    if (!im.assets) {
        im.assets = [](const std::string& target) -> std::optional<Asset> {
            auto r = ui_assets::serve(ui_assets::embedded(), lib::kContentSecurityPolicy, target);
            if (r.status == 404) return std::nullopt;
            return Asset{r.status, std::move(r.body), std::move(r.content_type), std::move(r.csp), ""};
        };
    }
    beast::error_code ec;
    const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), 0);
    im.acceptor.open(at.protocol(), ec);
    if (!ec) im.acceptor.bind(at, ec);
    if (!ec) im.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error("Couldn't open the bridge on 127.0.0.1");
    im.port = im.acceptor.local_endpoint(ec).port();
    if (ec || im.port <= 0) return Error("Couldn't open the bridge on 127.0.0.1");
    im.gate->ioc = &im.ioc;
    im.accept();
    Impl* p = &im;
    im.thread = spawn_named("mondrel-bridge", [p] { p->ioc.run(); });
    return b;
}

Bridge::~Bridge() { stop(); }

void Bridge::stop() {
    if (!impl_ || impl_->stopped) return;
    Impl& im = *impl_;
    im.stopped = true;
    // Answers given after this point are dropped; commands still running are answered now.
    asio::post(im.ioc, [p = &im] { p->close_all(); });
    im.gate->close();
    {
        std::unique_lock lk(im.open_m);
        im.open_cv.wait_for(lk, kStopGrace, [&] { return im.open == 0; });
    }
    im.ioc.stop();
    if (im.thread.joinable()) im.thread.join();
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
