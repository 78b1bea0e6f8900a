#include "net/fake_server.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cctype>
#include <stdexcept>

namespace mondrel::testnet {

namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

void send_all(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

// A proxy set in the machine's environment must not stand between a test and its server.
void bypass_proxies() {
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
}

}  // namespace

std::optional<std::string> Recorded::header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        if (lower(k) == lower(name)) return v;
    }
    return std::nullopt;
}

size_t Recorded::count(const std::string& name) const {
    size_t n = 0;
    for (const auto& [k, v] : headers) {
        if (lower(k) == lower(name)) ++n;
    }
    return n;
}

std::vector<FormPart> split_multipart(const Recorded& r) {
    std::vector<FormPart> out;
    auto ct = r.header("Content-Type");
    if (!ct) return out;
    auto bpos = ct->find("boundary=");
    if (bpos == std::string::npos) return out;
    std::string boundary = "--" + ct->substr(bpos + 9);
    const std::string& b = r.body;
    size_t pos = b.find(boundary);
    while (pos != std::string::npos) {
        pos += boundary.size();
        if (b.compare(pos, 2, "--") == 0) break;
        pos += 2;  // CRLF
        size_t head_end = b.find("\r\n\r\n", pos);
        if (head_end == std::string::npos) break;
        std::string head = b.substr(pos, head_end - pos);
        size_t next = b.find("\r\n" + boundary, head_end + 4);
        if (next == std::string::npos) break;
        FormPart p;
        p.data = b.substr(head_end + 4, next - head_end - 4);
        size_t ls = 0;
        while (ls <= head.size()) {
            size_t le = head.find("\r\n", ls);
            if (le == std::string::npos) le = head.size();
            std::string line = head.substr(ls, le - ls);
            auto colon = line.find(':');
            if (colon != std::string::npos) {
                std::string k = lower(trim(line.substr(0, colon)));
                std::string v = trim(line.substr(colon + 1));
                if (k == "content-type") p.content_type = v;
                if (k == "content-disposition") {
                    auto get = [&](const std::string& key) -> std::optional<std::string> {
                        auto at = v.find("; " + key + "=\"");
                        if (at == std::string::npos) return std::nullopt;
                        at += key.size() + 4;
                        auto end = v.find('"', at);
                        return v.substr(at, end - at);
                    };
                    p.name = get("name").value_or("");
                    p.file_name = get("filename");
                }
            }
            ls = le + 2;
        }
        out.push_back(std::move(p));
        pos = next + 2;
    }
    return out;
}

FakeServer::FakeServer() {
    bypass_proxies();
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 16) != 0) {
        throw std::runtime_error("fake server: can't listen");
    }
    socklen_t len = sizeof a;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeServer::~FakeServer() {
    {
        std::lock_guard lk(m_);
        stopping_ = true;
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    cv_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_fd_);
    for (auto& t : workers_) t.join();
}

std::string FakeServer::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

void FakeServer::push(Reply r) {
    std::lock_guard lk(m_);
    script_.push_back(std::move(r));
}

void FakeServer::set_default(Reply r) {
    std::lock_guard lk(m_);
    default_ = std::move(r);
}

std::vector<Recorded> FakeServer::requests() {
    std::lock_guard lk(m_);
    return requests_;
}

int FakeServer::connections() {
    std::lock_guard lk(m_);
    return connections_;
}

int FakeServer::closed() {
    std::lock_guard lk(m_);
    return closed_;
}

bool FakeServer::wait_requests(size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, limit, [&] { return requests_.size() >= n; });
}

bool FakeServer::wait_closed(int n, std::chrono::milliseconds limit) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, limit, [&] { return closed_ >= n; });
}

Reply FakeServer::next_reply() {
    std::lock_guard lk(m_);
    if (script_.empty()) return default_;
    Reply r = std::move(script_.front());
    script_.pop_front();
    return r;
}

void FakeServer::accept_loop() {
    while (true) {
        int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) return;
        std::lock_guard lk(m_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        int number = ++connections_;
        open_fds_.push_back(fd);
        workers_.emplace_back([this, fd, number] { serve(fd, number); });
    }
}

void FakeServer::serve(int fd, int number) {
    std::string buf;
    auto mark_closed = [&] {
        {
            std::lock_guard lk(m_);
            ++closed_;
        }
        cv_.notify_all();
    };
    // Reads more bytes; false when the peer closed.
    auto fill = [&]() -> bool {
        char tmp[65536];
        ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf.append(tmp, static_cast<size_t>(n));
        return true;
    };
    // Waits up to `ms` (or for ever when negative) for the peer to close; true when it did.
    auto wait_peer_close = [&](int ms) -> bool {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (true) {
            int left = -1;
            if (ms >= 0) {
                auto d = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
                if (d.count() <= 0) return false;
                left = static_cast<int>(d.count());
            }
            pollfd p{fd, POLLIN, 0};
            int r = ::poll(&p, 1, left);
            if (r == 0) return false;
            if (r < 0) return true;
            char tmp[4096];
            ssize_t n = ::recv(fd, tmp, sizeof tmp, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
            if (n > 0) buf.append(tmp, static_cast<size_t>(n));
        }
    };

    while (true) {
        size_t head_end;
        while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) {
                mark_closed();
                ::close(fd);
                return;
            }
        }
        Recorded rec;
        rec.connection = number;
        std::string head = buf.substr(0, head_end);
        size_t le = head.find("\r\n");
        std::string first = head.substr(0, le);
        auto sp1 = first.find(' ');
        auto sp2 = first.rfind(' ');
        rec.method = first.substr(0, sp1);
        rec.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        size_t ls = le == std::string::npos ? head.size() : le + 2;
        while (ls < head.size()) {
            size_t e = head.find("\r\n", ls);
            if (e == std::string::npos) e = head.size();
            std::string line = head.substr(ls, e - ls);
            auto colon = line.find(':');
            if (colon != std::string::npos) rec.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
            ls = e + 2;
        }
        size_t body_start = head_end + 4;
        size_t need = 0;
        if (auto cl = rec.header("Content-Length")) need = std::stoul(*cl);
        bool chunked = lower(rec.header("Transfer-Encoding").value_or("")) == "chunked";
        if (chunked) {
            // Decode chunks into the body; keep the raw bytes too.
            size_t pos = body_start;
            while (true) {
                size_t crlf;
                while ((crlf = buf.find("\r\n", pos)) == std::string::npos) {
                    if (!fill()) { mark_closed(); ::close(fd); return; }
                }
                size_t size = std::stoul(buf.substr(pos, crlf - pos), nullptr, 16);
                while (buf.size() < crlf + 2 + size + 2) {
                    if (!fill()) { mark_closed(); ::close(fd); return; }
                }
                rec.body += buf.substr(crlf + 2, size);
                pos = crlf + 2 + size + 2;
                if (size == 0) break;
            }
            rec.raw = buf.substr(0, pos);
            buf.erase(0, pos);
        } else {
            while (buf.size() < body_start + need) {
                if (!fill()) { mark_closed(); ::close(fd); return; }
            }
            rec.body = buf.substr(body_start, need);
            rec.raw = buf.substr(0, body_start + need);
            buf.erase(0, body_start + need);
        }
        {
            std::lock_guard lk(m_);
            requests_.push_back(rec);
        }
        cv_.notify_all();

        Reply reply = next_reply();
        bool stop = false;
        {
            std::lock_guard lk(m_);
            stop = stopping_;
        }
        if (reply.hold || reply.delay.count() > 0) {
            int ms = reply.hold ? -1 : static_cast<int>(reply.delay.count());
            if (wait_peer_close(ms) || stop) {
                mark_closed();
                ::close(fd);
                return;
            }
        }
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
        out += "\r\n";
        if (reply.stall_after) {
            send_all(fd, out + reply.body.substr(0, *reply.stall_after));
            (void)wait_peer_close(-1);
            mark_closed();
            ::close(fd);
            return;
        }
        if (reply.cut) {
            // The write side ends here; the peer's close is then counted as for any connection.
            send_all(fd, out + reply.body.substr(0, *reply.cut));
            ::shutdown(fd, SHUT_WR);
            continue;
        }
        send_all(fd, out + reply.body);
    }
}

struct SelfSignedServer::Impl {
    httplib::SSLServer* server = nullptr;
    std::thread thread;
};

SelfSignedServer::SelfSignedServer() : impl_(new Impl) {
    bypass_proxies();
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    impl_->server = new httplib::SSLServer(cert, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    impl_->server->Get("/.*", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    port_ = impl_->server->bind_to_any_port("127.0.0.1");
    impl_->thread = std::thread([this] { impl_->server->listen_after_bind(); });
}

SelfSignedServer::~SelfSignedServer() {
    impl_->server->stop();
    impl_->thread.join();
    delete impl_->server;
    delete impl_;
}

std::string SelfSignedServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace mondrel::testnet
