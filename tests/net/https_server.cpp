#include "net/https_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace mondrel::testnet {

namespace {

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 302: return "Found";
        case 404: return "Not Found";
        case 416: return "Range Not Satisfiable";
        default: return "Status";
    }
}

bool ssl_write_all(SSL* ssl, const char* p, size_t n) {
    while (n > 0) {
        const int w = SSL_write(ssl, p, int(std::min<size_t>(n, 1 << 20)));
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

}  // namespace

struct HttpsServer::Impl {
    SSL_CTX* ctx = nullptr;
    std::filesystem::path dir;
    ~Impl() {
        if (ctx) SSL_CTX_free(ctx);
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

HttpsServer::HttpsServer() : impl_(std::make_unique<Impl>()) {
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    // A self-signed certificate for 127.0.0.1 that the client is told to trust.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());

    char tmpl[] = "/tmp/mondrel-https-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    impl_->dir = tmpl;
    ca_file_ = (impl_->dir / "ca.pem").string();
    FILE* f = std::fopen(ca_file_.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);

    impl_->ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(impl_->ctx, cert);
    SSL_CTX_use_PrivateKey(impl_->ctx, key);
    X509_free(cert);
    EVP_PKEY_free(key);

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
        throw std::runtime_error("listen failed");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

HttpsServer::~HttpsServer() {
    {
        std::lock_guard lk(m_);
        stopping_ = true;
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> workers;
    {
        std::lock_guard lk(m_);
        workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
}

std::string HttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpsServer::route(const std::string& path, Route r) {
    std::lock_guard lk(m_);
    routes_[path] = std::move(r);
}

std::vector<Recorded> HttpsServer::requests() {
    std::lock_guard lk(m_);
    return requests_;
}

std::vector<Recorded> HttpsServer::requests_to(const std::string& path) {
    std::vector<Recorded> out;
    for (auto& r : requests())
        if (r.target.substr(0, r.target.find('?')) == path) out.push_back(r);
    return out;
}

bool HttpsServer::wait_requests(size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, limit, [&] { return requests_.size() >= n; });
}

void HttpsServer::accept_loop() {
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard lk(m_);
        if (stopping_) {
            if (fd >= 0) ::close(fd);
            return;
        }
        if (fd < 0) continue;
        open_fds_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void HttpsServer::serve(int fd) {
    SSL* ssl = SSL_new(impl_->ctx);
    SSL_set_fd(ssl, fd);
    auto finish = [&](bool clean) {
        if (clean) SSL_shutdown(ssl);
        SSL_free(ssl);
        std::lock_guard lk(m_);
        std::erase(open_fds_, fd);
        ::close(fd);
    };
    if (SSL_accept(ssl) != 1) return finish(false);
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) return finish(false);
        head.append(buf, size_t(n));
    }
    Recorded rec;
    rec.raw = head;
    const size_t line_end = head.find("\r\n");
    const std::string line = head.substr(0, line_end);
    const size_t sp1 = line.find(' '), sp2 = line.find(' ', sp1 + 1);
    rec.method = line.substr(0, sp1);
    rec.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = line_end + 2;
    while (pos < head.size()) {
        const size_t e = head.find("\r\n", pos);
        if (e == pos || e == std::string::npos) break;
        const std::string h = head.substr(pos, e - pos);
        const size_t colon = h.find(':');
        if (colon != std::string::npos) {
            std::string v = h.substr(colon + 1);
            while (!v.empty() && v.front() == ' ') v.erase(0, 1);
            rec.headers.emplace_back(h.substr(0, colon), v);
        }
        pos = e + 2;
    }
    Route r;
    bool known = false;
    {
        std::lock_guard lk(m_);
        requests_.push_back(rec);
        auto it = routes_.find(rec.target.substr(0, rec.target.find('?')));
        if (it != routes_.end()) {
            r = it->second;
            known = true;
        }
    }
    cv_.notify_all();
    if (!known) r = Route::text("not found", 404);

    const std::string& full = *r.body;
    size_t from = 0;
    int status = r.status;
    std::string extra;
    if (r.honour_range) {
        if (auto range = rec.header("Range"); range && range->rfind("bytes=", 0) == 0) {
            const size_t n = std::stoull(range->substr(6));
            if (n >= full.size()) {
                status = 416;
                from = full.size();
                extra = "Content-Range: bytes */" + std::to_string(full.size()) + "\r\n";
            } else {
                status = 206;
                from = n;
                extra = "Content-Range: bytes " + std::to_string(n) + "-" + std::to_string(full.size() - 1) + "/" +
                        std::to_string(full.size()) + "\r\n";
            }
        }
    }
    const size_t size = full.size() - from;
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nConnection: close\r\n" + extra;
    if (r.length_text) {
        reply += "Content-Length: " + *r.length_text + "\r\n";
    } else if (r.content_length) {
        reply += "Content-Length: " + std::to_string(size) + "\r\n";
    }
    for (const auto& [k, v] : r.headers) reply += k + ": " + v + "\r\n";
    reply += "\r\n";
    if (!ssl_write_all(ssl, reply.data(), reply.size())) return finish(false);
    if (rec.method == "HEAD") return finish(true);
    const size_t limit = r.cut_at ? std::min(*r.cut_at, size) : size;
    constexpr size_t kPiece = 64 * 1024;
    for (size_t off = 0; off < limit; off += kPiece) {
        if (r.piece_delay.count() > 0) std::this_thread::sleep_for(r.piece_delay);
        {
            std::lock_guard lk(m_);
            if (stopping_) return finish(false);
        }
        if (!ssl_write_all(ssl, full.data() + from + off, std::min(kPiece, limit - off))) return finish(false);
    }
    // A cut body ends without the TLS close message, as a dropped connection does.
    finish(!r.cut_at);
}

}  // namespace mondrel::testnet
