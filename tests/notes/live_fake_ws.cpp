#include "live_fake_ws.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "core/text.hpp"

namespace mondrel::testlive {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

struct FakeWsServer::Impl {
    ssl::context tls{ssl::context::tls_server};
    bool use_tls = false;
    std::string cert_pem;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;
    mutable std::mutex m;
    mutable std::condition_variable cv;
    std::vector<Record> records;
    std::deque<Mode> modes;
    Mode then = Mode::Accept;
    std::vector<std::shared_ptr<void>> held;  // stalled sessions, kept until the end
    FakeWsServer* owner = nullptr;

    Mode next_mode() {
        std::lock_guard lk(m);
        if (modes.empty()) return then;
        Mode mode = modes.front();
        modes.pop_front();
        return mode;
    }
    size_t add_record() {
        std::lock_guard lk(m);
        records.push_back(Record{});
        records.back().at = std::chrono::steady_clock::now();
        cv.notify_all();
        return records.size() - 1;
    }
    template <class F>
    void change(F f) {
        std::lock_guard lk(m);
        f();
        cv.notify_all();
    }
    void accept();
};

namespace {

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

template <class Ws>
class Session final : public FakeWsServer::Peer, public std::enable_shared_from_this<Session<Ws>> {
public:
    template <class... Args>
    Session(FakeWsServer::Impl& s, FakeWsServer::Mode mode, Args&&... args)
        : s_(s), ws_(std::forward<Args>(args)...), mode_(mode) {}

    void start() {
        index = s_.add_record();
        if (mode_ == FakeWsServer::Mode::Drop) {
            close_socket();
            end();
            return;
        }
        auto self = this->shared_from_this();
        if constexpr (std::is_same_v<Ws, TlsWs>) {
            ws_.next_layer().async_handshake(ssl::stream_base::server, [self](beast::error_code ec) {
                if (ec) return self->end();
                self->read_request();
            });
        } else {
            read_request();
        }
    }

    void send_text(std::string message) override { queue(true, std::move(message)); }
    void send_binary(std::string data) override { queue(false, std::move(data)); }
    void ping() override {
        auto self = this->shared_from_this();
        ws_.async_ping({}, [self](beast::error_code) {});
    }
    void close() override {
        auto self = this->shared_from_this();
        ws_.async_close(websocket::close_code::normal, [self](beast::error_code) {});
    }

private:
    void close_socket() {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }
    void read_request() {
        auto self = this->shared_from_this();
        http::async_read(ws_.next_layer(), buf_, req_, [self](beast::error_code ec, size_t) { self->on_request(ec); });
    }
    void on_request(beast::error_code ec) {
        if (ec) return end();
        s_.change([&] {
            auto& r = s_.records[index];
            r.target = std::string(req_.target());
            for (const auto& f : req_) r.headers[text::to_lower(std::string(f.name_string()))] = std::string(f.value());
        });
        auto self = this->shared_from_this();
        switch (mode_) {
            case FakeWsServer::Mode::Stall:
                s_.held.push_back(self);
                return;
            case FakeWsServer::Mode::Refuse: {
                auto res = std::make_shared<http::response<http::string_body>>(http::status::unauthorized, 11);
                res->body() = R"({"err_msg":"see https://example.test/help for keys"})";
                res->prepare_payload();
                http::async_write(ws_.next_layer(), *res, [self, res](beast::error_code, size_t) {
                    self->close_socket();
                    self->end();
                });
                return;
            }
            default:
                break;
        }
        ws_.async_accept(req_, [self](beast::error_code e) {
            if (e) return self->end();
            if (self->mode_ == FakeWsServer::Mode::AcceptThenClose) {
                self->ws_.async_close(websocket::close_code::normal, [self](beast::error_code) { self->end(); });
                return;
            }
            self->read();
        });
    }

    void read() {
        auto self = this->shared_from_this();
        frame_.clear();
        ws_.async_read(frame_, [self](beast::error_code ec, size_t) {
            if (ec) return self->end();
            FakeWsServer::Frame f{self->ws_.got_text(), beast::buffers_to_string(self->frame_.data())};
            self->s_.change([&] { self->s_.records[self->index].frames.push_back(f); });
            if (self->s_.owner->on_frame) self->s_.owner->on_frame(*self, f);
            self->read();
        });
    }

    void queue(bool text, std::string data) {
        out_.push_back({text, std::move(data)});
        if (!writing_) write_next();
    }
    void write_next() {
        if (out_.empty()) return;
        writing_ = true;
        auto o = std::make_shared<std::pair<bool, std::string>>(std::move(out_.front()));
        out_.pop_front();
        ws_.text(o->first);
        auto self = this->shared_from_this();
        ws_.async_write(asio::buffer(o->second), [self, o](beast::error_code, size_t) {
            self->writing_ = false;
            self->write_next();
        });
    }

    void end() {
        s_.change([&] { s_.records[index].ended = true; });
    }

    FakeWsServer::Impl& s_;
    Ws ws_;
    FakeWsServer::Mode mode_;
    beast::flat_buffer buf_;
    beast::flat_buffer frame_;
    http::request<http::string_body> req_;
    std::deque<std::pair<bool, std::string>> out_;
    bool writing_ = false;
};

}  // namespace

void FakeWsServer::Impl::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket sock) {
        if (ec) return;
        if (use_tls)
            std::make_shared<Session<TlsWs>>(*this, next_mode(), std::move(sock), tls)->start();
        else
            std::make_shared<Session<PlainWs>>(*this, next_mode(), std::move(sock))->start();
        accept();
    });
}

namespace {

// A P-256 key and a certificate for 127.0.0.1 (subject and IP address), valid for an hour.
void make_certificate(ssl::context& ctx, std::string& pem) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 42);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    for (const char* ext : {"subjectAltName=IP:127.0.0.1", "basicConstraints=critical,CA:TRUE"}) {
        const std::string e(ext);
        const size_t eq = e.find('=');
        X509_EXTENSION* x = X509V3_EXT_conf(nullptr, &v3, e.substr(0, eq).c_str(), e.substr(eq + 1).c_str());
        X509_add_ext(cert, x, -1);
        X509_EXTENSION_free(x);
    }
    X509_sign(cert, key, EVP_sha256());
    SSL_CTX_use_certificate(ctx.native_handle(), cert);
    SSL_CTX_use_PrivateKey(ctx.native_handle(), key);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    pem.assign(data, static_cast<size_t>(n));
    BIO_free(bio);
    X509_free(cert);
    EVP_PKEY_free(key);
}

}  // namespace

FakeWsServer::FakeWsServer(Transport transport) : impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
    if (transport == Transport::Tls) {
        impl_->use_tls = true;
        make_certificate(impl_->tls, impl_->cert_pem);
    }
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    impl_->accept();
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

FakeWsServer::~FakeWsServer() {
    impl_->io.stop();
    impl_->thread.join();
}

std::string FakeWsServer::host() const {
    return std::string(impl_->use_tls ? "https" : "http") + "://127.0.0.1:" +
           std::to_string(impl_->acceptor.local_endpoint().port());
}

std::string FakeWsServer::certificate_pem() const { return impl_->cert_pem; }

void FakeWsServer::script(std::vector<Mode> first, Mode then) {
    std::lock_guard lk(impl_->m);
    impl_->modes.assign(first.begin(), first.end());
    impl_->then = then;
}

std::vector<FakeWsServer::Record> FakeWsServer::records() const {
    std::lock_guard lk(impl_->m);
    return impl_->records;
}

bool FakeWsServer::wait_until(const std::function<bool(const std::vector<Record>&)>& pred,
                              std::chrono::milliseconds limit) const {
    std::unique_lock lk(impl_->m);
    return impl_->cv.wait_for(lk, limit, [&] { return pred(impl_->records); });
}

}  // namespace mondrel::testlive
