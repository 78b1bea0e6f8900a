#include "net/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "net/runtime.hpp"
#include "net/transfer.hpp"

#ifndef MONDREL_VERSION
#error "MONDREL_VERSION must be defined by the build"
#endif

namespace mondrel::net {

const std::string& program_version() {
    static const std::string v = MONDREL_VERSION;
    return v;
}

const std::string& user_agent() {
    static const std::string ua = "QuevraVoice/" + program_version();
    return ua;
}

namespace {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

std::optional<std::string> find_header(const Headers& hs, std::string_view name) {
    for (const auto& [k, v] : hs) {
        if (iequals(k, name)) return v;
    }
    return std::nullopt;
}

bool has_line_break_or_nul(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A header name or part name shown in a refusal, with control characters left out.
std::string printable(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out.push_back(c);
    }
    return out;
}

bool valid_header_name(std::string_view n) {
    if (n.empty()) return false;
    for (char c : n) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || c == ':') return false;
    }
    return true;
}

std::string trim_ows(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return std::string(s.substr(b, e - b));
}

bool is_tls_failure(CURLcode code) {
    switch (code) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return true;
        default:
            return false;
    }
}

std::atomic<uint64_t> g_next_id{0};

// A multipart part's bytes read by libcurl where they lie in the request: curl_mime_data would
// take a copy of each part, and an upload (a meeting track) can be large.
struct PartReader {
    std::string_view data;
    size_t pos = 0;

    static size_t read(char* buf, size_t size, size_t n, void* arg) {
        auto* self = static_cast<PartReader*>(arg);
        const size_t len = std::min(size * n, self->data.size() - self->pos);
        std::memcpy(buf, self->data.data() + self->pos, len);
        self->pos += len;
        return len;
    }
    // libcurl rewinds a part when it sends the body again (a redirect, a retried connection).
    static int seek(void* arg, curl_off_t offset, int origin) {
        auto* self = static_cast<PartReader*>(arg);
        curl_off_t base = 0;
        if (origin == SEEK_CUR) base = static_cast<curl_off_t>(self->pos);
        if (origin == SEEK_END) base = static_cast<curl_off_t>(self->data.size());
        const curl_off_t to = base + offset;
        if (to < 0 || to > static_cast<curl_off_t>(self->data.size())) return CURL_SEEKFUNC_FAIL;
        self->pos = static_cast<size_t>(to);
        return CURL_SEEKFUNC_OK;
    }
};

class CurlTransfer final : public detail::Transfer {
public:
    explicit CurlTransfer(Request r) : req(std::move(r)) {}
    Request req;
    std::vector<PartReader> part_readers;  // one per part of req, sized before any is handed out
    std::weak_ptr<detail::RuntimeImpl> rt;
    CancelPtr cancel;
    uint64_t hook = 0;
    Op<SendResult>::Done done;

    curl_slist* header_list = nullptr;
    curl_mime* mime = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {0};

    ResponseHead head;
    bool head_sent = false;
    bool sink_refused = false;
    std::string body;

    ~CurlTransfer() override {
        if (easy) curl_easy_cleanup(easy);
        if (mime) curl_mime_free(mime);
        if (header_list) curl_slist_free_all(header_list);
    }

    void read_status() {
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        head.status = static_cast<uint16_t>(code);
    }

    bool deliver_head() {
        if (head_sent) return true;
        head_sent = true;
        read_status();
        const auto& s = req.body_sink();
        if (s && s->on_head && !s->on_head(head)) {
            sink_refused = true;
            return false;
        }
        return true;
    }

    static size_t on_write(char* data, size_t size, size_t n, void* self_ptr) {
        auto* self = static_cast<CurlTransfer*>(self_ptr);
        size_t len = size * n;
        const auto& s = self->req.body_sink();
        if (!s) {
            self->body.append(data, len);
            return len;
        }
        if (!self->deliver_head()) return 0;
        if (s->on_data && !s->on_data(std::string_view(data, len))) {
            self->sink_refused = true;
            return 0;
        }
        return len;
    }

    static size_t on_header(char* data, size_t size, size_t n, void* self_ptr) {
        auto* self = static_cast<CurlTransfer*>(self_ptr);
        size_t len = size * n;
        std::string_view line(data, len);
        if (line.rfind("HTTP/", 0) == 0) {
            // A new reply (after a redirect or an interim reply): start its headers afresh.
            self->head.headers.clear();
            return len;
        }
        auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            self->head.headers.emplace_back(trim_ows(line.substr(0, colon)), trim_ows(line.substr(colon + 1)));
        }
        return len;
    }

    HttpError error_for(CURLcode code) {
        std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
        text = strip_url(std::move(text), req.url());
        char* eff = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) text = strip_url(std::move(text), eff);
        if (code == CURLE_OPERATION_TIMEDOUT) return HttpError{HttpError::Kind::Timeout, text};
        if (sink_refused) text = "the body's receiver stopped the transfer";
        return HttpError{HttpError::Kind::Network, text, is_tls_failure(code)};
    }

    void complete(SendResult r) {
        if (hook) cancel->remove(hook);
        auto d = std::move(done);
        done = nullptr;
        if (!d) return;
        detail::post(rt, [d = std::move(d), r = std::move(r)]() mutable { d(std::move(r)); });
    }

    void finished(CURLcode code) override {
        if (code == CURLE_OK) {
            read_status();
            if (req.body_sink() && !deliver_head()) {
                complete(HttpError{HttpError::Kind::Network, "the body's receiver stopped the transfer"});
                return;
            }
            Response r;
            r.status = head.status;
            r.headers = std::move(head.headers);
            r.body = std::move(body);
            complete(std::move(r));
            return;
        }
        complete(error_for(code));
    }

    void dropped() override {
        if (cancel->cancelled()) return;
        complete(HttpError{HttpError::Kind::Network, "the network runtime stopped"});
    }
};

// Sets up the easy handle; an error text when libcurl refuses something.
std::optional<std::string> configure(CurlTransfer& t, const ClientConfig& cfg) {
    CURL* e = t.easy;
    const Request& req = t.req;
    curl_easy_setopt(e, CURLOPT_URL, req.url().c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
    curl_easy_setopt(e, CURLOPT_USERAGENT, cfg.user_agent.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(cfg.connect_timeout.count()));
    if (req.time_limit().count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(req.time_limit().count()));
    if (req.stall_limit().count() > 0) {
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(req.stall_limit().count()));
    }
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(cfg.idle_keep.count()));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(cfg.keepalive.count()));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(cfg.keepalive.count()));
    const char* protocols = cfg.https_only ? "https" : "http,https";
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    if (!cfg.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, cfg.ca_file.c_str());
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, req.follows_redirects() ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    // TLS peer and host checks stay at libcurl's defaults (on), against the system store.
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlTransfer::on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlTransfer::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);

    bool has_type = false;
    for (const auto& [k, v] : req.headers()) {
        if (iequals(k, "Content-Type")) has_type = true;
        std::string line = v.empty() ? k + ";" : k + ": " + v;
        t.header_list = curl_slist_append(t.header_list, line.c_str());
    }
    // No "Expect: 100-continue" round trip before bodies.
    t.header_list = curl_slist_append(t.header_list, "Expect:");

    const std::string& m = req.method();
    if (req.is_multipart()) {
        t.mime = curl_mime_init(e);
        t.part_readers.assign(req.parts().size(), PartReader{});
        for (size_t i = 0; i < req.parts().size(); ++i) {
            const Part& p = req.parts()[i];
            curl_mimepart* part = curl_mime_addpart(t.mime);
            curl_mime_name(part, p.name.c_str());
            t.part_readers[i].data = p.data;
            curl_mime_data_cb(part, static_cast<curl_off_t>(p.data.size()), &PartReader::read, &PartReader::seek, nullptr,
                              &t.part_readers[i]);
            if (p.file_name) curl_mime_filename(part, p.file_name->c_str());
            if (p.mime && curl_mime_type(part, p.mime->c_str()) != CURLE_OK) return "the MIME type was refused";
        }
        curl_easy_setopt(e, CURLOPT_MIMEPOST, t.mime);
        if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    } else if (req.raw_body()) {
        if (!has_type) t.header_list = curl_slist_append(t.header_list, "Content-Type:");
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.raw_body()->size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.raw_body()->data());
        if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    } else if (m == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (m == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ResponseHead::header(std::string_view name) const { return find_header(headers, name); }
std::optional<std::string> Response::header(std::string_view name) const { return find_header(headers, name); }

Result<json::Json, HttpError> Response::json() const {
    auto v = json::parse(body, json::Duplicates::LastWins);
    if (!v) return HttpError{HttpError::Kind::Network, "error decoding response body: " + v.error().message};
    return std::move(v).value();
}

std::optional<std::string> check_request(const Request& req) {
    if (req.method().empty() || !valid_header_name(req.method())) return "the request method isn't valid";
    for (const auto& [k, v] : req.headers()) {
        if (!valid_header_name(k)) return "the header name `" + printable(k) + "` isn't valid";
        if (has_line_break_or_nul(v)) return "the value of header `" + k + "` holds a line break or NUL";
    }
    for (const auto& p : req.parts()) {
        if (has_line_break_or_nul(p.name)) return "the name of form part `" + printable(p.name) + "` holds a line break or NUL";
        if (p.file_name && has_line_break_or_nul(*p.file_name))
            return "the file name of form part `" + printable(p.name) + "` holds a line break or NUL";
        if (p.mime && has_line_break_or_nul(*p.mime))
            return "the MIME type of form part `" + printable(p.name) + "` holds a line break or NUL";
    }
    return std::nullopt;
}

std::string strip_url(std::string text, std::string_view url) {
    if (url.empty()) return text;
    size_t pos;
    while ((pos = text.find(url)) != std::string::npos) {
        size_t end = pos + url.size();
        // Leave no "for url ()" gaps: drop one blank before the URL as well.
        if (pos > 0 && text[pos - 1] == ' ') --pos;
        text.erase(pos, end - pos);
    }
    return text;
}

Op<SendResult> Client::send(Request req) const {
    ClientConfig cfg = cfg_;
    auto shared = std::make_shared<Request>(std::move(req));
    return Op<SendResult>([shared, cfg](Runtime& rt, const CancelPtr& cancel, Op<SendResult>::Done done) {
        if (auto why = check_request(*shared)) {
            done(HttpError{HttpError::Kind::Refused, *why});
            return;
        }
        // The operation's only holder hands the request over whole, so a large body is moved
        // into the transfer, not copied; a copy of the operation kept elsewhere keeps its own.
        auto t = shared.use_count() == 1 ? std::make_shared<CurlTransfer>(std::move(*shared))
                                         : std::make_shared<CurlTransfer>(*shared);
        t->id = ++g_next_id;
        t->rt = rt.weak_impl();
        t->cancel = cancel;
        t->done = std::move(done);
        t->easy = curl_easy_init();
        if (!t->easy) {
            auto d = std::move(t->done);
            d(HttpError{HttpError::Kind::Network, "the HTTP client couldn't start a transfer"});
            return;
        }
        if (auto why = configure(*t, cfg)) {
            auto d = std::move(t->done);
            d(HttpError{HttpError::Kind::Refused, *why});
            return;
        }
        std::weak_ptr<detail::RuntimeImpl> weak = rt.weak_impl();
        uint64_t id = t->id;
        t->hook = cancel->on_cancel([weak, id] { detail::abort_transfer(weak, id); });
        if (cancel->cancelled()) return;
        rt.add_transfer(std::move(t));
    });
}

}  // namespace mondrel::net
