#include "notes/live/stream.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "notes/engine.hpp"
#include "stt/deepgram.hpp"
#include "stt/provider.hpp"

namespace mondrel::notes::live {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = beast::error_code;

namespace {

constexpr const char* kTarget = "mondrel_lib::notes::live";
constexpr int kMaxFailures = 5;            // the sixth failed attempt in a row ends the stream
constexpr double kKeepAliveSeconds = 5;    // keep-alive period
constexpr double kClosingSeconds = 3;      // results still read after CloseStream
constexpr size_t kMaxMessage = 4u << 20;   // bytes of one server message

// Seconds of a JSON number as milliseconds: negatives as 0, fraction dropped, saturating.
uint64_t ms_of(const json::Json* v) {
    if (!v || !v->is_number()) return 0;
    if (v->is_number_unsigned()) {
        const uint64_t s = v->get<uint64_t>();
        return s > std::numeric_limits<uint64_t>::max() / 1000 ? std::numeric_limits<uint64_t>::max() : s * 1000;
    }
    const double ms = v->get<double>() * 1000.0;
    if (!(ms > 0)) return 0;
    if (ms >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(ms);
}

uint64_t add_sat(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

const json::Json* member(const json::Json& o, const char* name) {
    auto it = o.find(name);
    return it == o.end() ? nullptr : &*it;
}

std::chrono::steady_clock::duration scaled(double seconds, double scale) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds * scale));
}

// One WebSocket connection, plain or over TLS, behind one face.
class Conn {
public:
    using Done = std::function<void(error_code)>;
    virtual ~Conn() = default;
    virtual void open(const tcp::resolver::results_type& at, const StreamAddress& a,
                      const std::optional<std::string>& auth, Done done) = 0;
    // Reads one message into the connection's own buffer.
    virtual void read(Done done) = 0;
    virtual bool got_text() const = 0;
    // The last message read.
    virtual std::string message() const = 0;
    virtual void write(bool binary, const std::string& data, Done done) = 0;
    // Closes the socket: whatever is pending completes with an error.
    virtual void drop() = 0;
};

template <class Ws>
class ConnOf final : public Conn, public std::enable_shared_from_this<ConnOf<Ws>> {
public:
    template <class... Args>
    explicit ConnOf(Args&&... args) : ws_(std::forward<Args>(args)...) {}

    void open(const tcp::resolver::results_type& at, const StreamAddress& a, const std::optional<std::string>& auth,
              Done done) override {
        auto self = this->shared_from_this();
        beast::get_lowest_layer(ws_).async_connect(at, [self, a, auth, done](error_code ec, const tcp::endpoint& ep) {
            if (ec) return done(ec);
            self->after_connect(a, auth, ep, done);
        });
    }
    void read(Done done) override {
        buf_.clear();
        ws_.async_read(buf_, [self = this->shared_from_this(), done](error_code ec, size_t) { done(ec); });
    }
    bool got_text() const override { return ws_.got_text(); }
    std::string message() const override { return beast::buffers_to_string(buf_.data()); }
    void write(bool binary, const std::string& data, Done done) override {
        ws_.binary(binary);
        ws_.async_write(asio::buffer(data), [self = this->shared_from_this(), done](error_code ec, size_t) { done(ec); });
    }
    void drop() override {
        error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

private:
    void after_connect(const StreamAddress& a, const std::optional<std::string>& auth, const tcp::endpoint& ep,
                       Done done) {
        if constexpr (std::is_same_v<Ws, websocket::stream<beast::ssl_stream<beast::tcp_stream>>>) {
            // The server's name for SNI, and a certificate that must name it.
            if (!SSL_set_tlsext_host_name(ws_.next_layer().native_handle(), a.host.c_str()))
                return done(error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
            ws_.next_layer().set_verify_callback(ssl::host_name_verification(a.host));
            auto self = this->shared_from_this();
            ws_.next_layer().async_handshake(ssl::stream_base::client, [self, a, auth, ep, done](error_code ec) {
                if (ec) return done(ec);
                self->handshake(a, auth, ep, done);
            });
        } else {
            handshake(a, auth, ep, done);
        }
    }
    void handshake(const StreamAddress& a, const std::optional<std::string>& auth, const tcp::endpoint& ep,
                   Done done) {
        ws_.read_message_max(kMaxMessage);
        ws_.set_option(websocket::stream_base::decorator([auth](websocket::request_type& req) {
            if (auth) req.set(beast::http::field::authorization, *auth);
        }));
        const bool default_port = ep.port() == (a.tls ? 443 : 80);
        const std::string host = default_port ? a.host : a.host + ":" + std::to_string(ep.port());
        ws_.async_handshake(host, a.target, [self = this->shared_from_this(), done](error_code ec) { done(ec); });
    }

    Ws ws_;
    beast::flat_buffer buf_;
};

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Hands the io thread one chunk at a time, on request, from a thread of its own that blocks on
// the chunk source. The stream asks only while it streams, so chunks wait in the channel (and the
// writer drops what doesn't fit) while it connects or waits.
class Feed {
public:
    using Deliver = std::function<void(std::optional<capture::LiveChunk>)>;
    Feed(ChannelPtr<capture::LiveChunk> source, Deliver deliver)
        : source_(std::move(source)), deliver_(std::move(deliver)) {
        thread_ = spawn_named("qvr-live-feed", [this] { loop(); });
    }
    ~Feed() {
        {
            std::lock_guard lk(m_);
            stop_ = true;
        }
        source_->close();
        cv_.notify_all();
        thread_.join();
    }
    void want() {
        {
            std::lock_guard lk(m_);
            wanted_ = true;
        }
        cv_.notify_all();
    }

private:
    void loop() {
        for (;;) {
            {
                std::unique_lock lk(m_);
                cv_.wait(lk, [&] { return wanted_ || stop_; });
                if (stop_) return;
                wanted_ = false;
            }
            std::optional<capture::LiveChunk> c = source_->recv();
            const bool end = !c;
            {
                std::lock_guard lk(m_);
                if (stop_) return;
            }
            deliver_(std::move(c));
            if (end) return;
        }
    }

    ChannelPtr<capture::LiveChunk> source_;
    Deliver deliver_;
    std::mutex m_;
    std::condition_variable cv_;
    bool wanted_ = false;
    bool stop_ = false;
    std::thread thread_;
};

class Stream {
public:
    Stream(const StreamSetup& setup, StreamAddress address)
        : setup_(setup), address_(std::move(address)), auth_(authorization(setup.key)), resolver_(io_),
          wait_(io_), keep_alive_(io_), closing_(io_), work_(asio::make_work_guard(io_)) {
        if (address_.tls) {
            tls_.set_default_verify_paths();
            tls_.set_verify_mode(ssl::verify_peer);
        }
    }

    void run(ChannelPtr<capture::LiveChunk> chunks) {
        Feed feed(std::move(chunks), [this](std::optional<capture::LiveChunk> c) {
            asio::post(io_, [this, c = std::move(c)]() mutable { on_chunk(std::move(c)); });
        });
        feed_ = &feed;
        // The program's stop ends the stream at once, whatever it is doing (connecting, waiting
        // to try again, or reading the last results after CloseStream).
        std::stop_callback on_stop(current_stop_token(), [this] {
            asio::post(io_, [this] {
                if (state_ != State::Ended) end();
            });
        });
        asio::post(io_, [this] { connect(); });
        io_.run();
        feed_ = nullptr;
    }

private:
    enum class State { Connecting, Waiting, Streaming, Closing, Ended };
    struct Out {
        bool binary = false;
        std::string data;
    };

    void connect() {
        state_ = State::Connecting;
        resolver_.async_resolve(address_.host, address_.port,
                                [this](error_code ec, tcp::resolver::results_type at) {
                                    if (state_ != State::Connecting) return;
                                    if (ec) return failed(ec.message());
                                    std::shared_ptr<Conn> c;
                                    if (address_.tls)
                                        c = std::make_shared<ConnOf<TlsWs>>(io_, tls_);
                                    else
                                        c = std::make_shared<ConnOf<PlainWs>>(io_);
                                    conn_ = c;
                                    c->open(at, address_, auth_, [this, c](error_code e) {
                                        if (conn_ != c) return;
                                        if (e) {
                                            drop_conn();
                                            return failed(e.message());
                                        }
                                        opened();
                                    });
                                });
    }

    // A failed attempt: a warning, then a longer wait each time; the sixth in a row ends it.
    void failed(const std::string& why) {
        ++failures_;
        log::warn(kTarget, "live transcript: connect failed (" + cut_error(why) + ")");
        if (failures_ > kMaxFailures) return end();
        state_ = State::Waiting;
        wait_.expires_after(scaled(2.0 * failures_, setup_.time_scale));
        wait_.async_wait([this](error_code ec) {
            if (ec || state_ != State::Waiting) return;
            connect();
        });
    }

    void opened() {
        state_ = State::Streaming;
        results_ = false;
        offset_.reset();
        audio_sent_ = false;
        writing_ = false;
        out_.clear();
        keep_alive_.expires_after(std::chrono::steady_clock::duration::zero());
        tick(conn_);
        read_next(conn_);
        if (held_) {
            auto c = std::move(held_);
            held_.reset();
            on_chunk(std::move(c));
        } else if (chunks_ended_) {
            start_closing();
        } else if (!asked_) {
            ask();
        }
    }

    void ask() {
        asked_ = true;
        if (feed_) feed_->want();
    }

    void on_chunk(std::optional<capture::LiveChunk> c) {
        asked_ = false;
        if (state_ == State::Ended) return;
        if (state_ != State::Streaming) {
            // Taken from the channel while the connection was lost: it goes out on the next one.
            if (c)
                held_ = std::move(c);
            else
                chunks_ended_ = true;
            return;
        }
        if (!c) {
            chunks_ended_ = true;
            return start_closing();
        }
        if (!offset_) offset_ = c->start_ms;
        Out o;
        o.binary = true;
        o.data.resize(c->samples.size() * 2);
        for (size_t i = 0; i < c->samples.size(); ++i) {
            const auto v = static_cast<uint16_t>(c->samples[i]);
            o.data[2 * i] = static_cast<char>(v & 0xff);
            o.data[2 * i + 1] = static_cast<char>(v >> 8);
        }
        send(std::move(o));
    }

    void send(Out o) {
        out_.push_back(std::move(o));
        if (!writing_) write_next(conn_);
    }

    void write_next(std::shared_ptr<Conn> c) {
        if (out_.empty() || conn_ != c) return;
        writing_ = true;
        auto o = std::make_shared<Out>(std::move(out_.front()));
        out_.pop_front();
        c->write(o->binary, o->data, [this, c, o](error_code ec) {
            if (conn_ != c) return;
            writing_ = false;
            if (state_ == State::Closing && !o->binary && o->data == kCloseStream) return closing_window();
            if (o->binary) {
                if (ec) return lost(ec.message(), false);
                audio_sent_ = true;
                if (state_ == State::Streaming && !asked_) ask();
            }
            write_next(c);
        });
    }

    void tick(std::shared_ptr<Conn> c) {
        keep_alive_.async_wait([this, c](error_code ec) {
            if (ec || conn_ != c || state_ != State::Streaming) return;
            if (audio_sent_)
                audio_sent_ = false;
            else
                send(Out{false, R"({"type":"KeepAlive"})"});
            keep_alive_.expires_at(keep_alive_.expiry() + scaled(kKeepAliveSeconds, setup_.time_scale));
            tick(c);
        });
    }

    void read_next(std::shared_ptr<Conn> c) {
        c->read([this, c](error_code ec) {
            if (conn_ != c) return;
            if (ec) {
                if (state_ == State::Closing) return end();
                return lost(ec.message(), true);
            }
            if (c->got_text()) {
                if (auto batch = parse_results(c->message(), offset_.value_or(0))) {
                    results_ = true;
                    failures_ = 0;
                    merge_lines(setup_.track, std::move(*batch));
                }
            }
            read_next(c);
        });
    }

    // The connection broke while streaming. After results it is a closed stream and the task
    // reconnects at once; before any result it counts as a failed attempt, or a server that
    // accepts and closes at once would be asked again and again without a pause.
    void lost(const std::string& why, bool closed) {
        drop_conn();
        if (!results_) return failed(why);
        if (closed) log::info(kTarget, "live transcript: stream closed; reconnecting");
        connect();
    }

    void start_closing() {
        state_ = State::Closing;
        keep_alive_.cancel();
        send(Out{false, kCloseStream});
    }

    void closing_window() {
        closing_.expires_after(scaled(kClosingSeconds, setup_.time_scale));
        closing_.async_wait([this](error_code ec) {
            if (!ec && state_ == State::Closing) end();
        });
    }

    void drop_conn() {
        if (conn_) conn_->drop();
        conn_.reset();
        out_.clear();
        writing_ = false;
        keep_alive_.cancel();
    }

    void end() {
        state_ = State::Ended;
        drop_conn();
        resolver_.cancel();
        wait_.cancel();
        closing_.cancel();
        work_.reset();
    }

    static constexpr const char* kCloseStream = R"({"type":"CloseStream"})";

    const StreamSetup& setup_;
    StreamAddress address_;
    std::optional<std::string> auth_;
    ssl::context tls_{ssl::context::tls_client};
    asio::io_context io_;
    tcp::resolver resolver_;
    asio::steady_timer wait_;
    asio::steady_timer keep_alive_;
    asio::steady_timer closing_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    Feed* feed_ = nullptr;

    State state_ = State::Connecting;
    int failures_ = 0;
    std::shared_ptr<Conn> conn_;
    std::deque<Out> out_;
    bool writing_ = false;
    bool results_ = false;     // the connection carried a Results message
    bool audio_sent_ = false;  // since the last keep-alive tick
    bool asked_ = false;       // a chunk is asked of the feed
    bool chunks_ended_ = false;
    std::optional<capture::LiveChunk> held_;
    std::optional<uint64_t> offset_;  // start_ms of the connection's first chunk
};

}  // namespace

std::optional<StreamAddress> stream_address(std::string_view host, const StreamSetup& s) {
    StreamAddress a;
    std::string_view rest;
    if (text::starts_with(host, "https://") || text::starts_with(host, "wss://")) {
        a.tls = true;
        rest = host.substr(host.find("//") + 2);
    } else if (text::starts_with(host, "http://") || text::starts_with(host, "ws://")) {
        a.tls = false;
        rest = host.substr(host.find("//") + 2);
    } else {
        return std::nullopt;
    }
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (rest.empty() || rest.find('/') != std::string_view::npos) return std::nullopt;
    const size_t colon = rest.rfind(':');
    if (colon != std::string_view::npos && rest.find(']') == std::string_view::npos) {
        a.host = std::string(rest.substr(0, colon));
        a.port = std::string(rest.substr(colon + 1));
        if (!text::parse_decimal(a.port, false, 65535)) return std::nullopt;
    } else {
        a.host = std::string(rest);
        a.port = a.tls ? "443" : "80";
    }
    if (a.host.empty()) return std::nullopt;

    std::vector<std::pair<std::string, std::string>> q = {
        {"model", s.model},           {"encoding", "linear16"}, {"sample_rate", "16000"},
        {"channels", "1"},            {"interim_results", "true"}, {"punctuate", "true"},
        {"smart_format", "true"},     {"endpointing", "300"},     {"mip_opt_out", "true"}};
    if (s.diarize && s.track.side == kThem) q.emplace_back("diarize", "true");
    if (s.language) q.emplace_back("language", *s.language);
    size_t terms = 0;
    for (const auto& t : s.key_terms) {
        if (terms == kStreamKeyterms) break;
        std::string trimmed = text::trim(t);
        if (trimmed.empty()) continue;
        q.emplace_back("keyterm", std::move(trimmed));
        ++terms;
    }
    a.target = "/v1/listen?";
    for (size_t i = 0; i < q.size(); ++i) {
        if (i) a.target += '&';
        a.target += stt::deepgram::form_encode(q[i].first);
        a.target += '=';
        a.target += stt::deepgram::form_encode(q[i].second);
    }
    return a;
}

std::optional<std::string> authorization(std::string_view key) {
    std::string v = "Token " + std::string(key);
    for (unsigned char c : v)
        if ((c < 32 && c != '\t') || c == 127) return std::nullopt;
    return v;
}

std::optional<HeardBatch> parse_results(std::string_view message, uint64_t offset_ms) {
    // Words must come out as valid text whatever the server sent.
    const std::string valid = text::is_utf8(message) ? std::string(message) : text::to_utf8_lossy(message);
    auto parsed = json::parse(valid, json::Duplicates::LastWins);
    if (!parsed) return std::nullopt;
    const json::Json& root = *parsed;
    if (!root.is_object()) return std::nullopt;
    const json::Json* type = member(root, "type");
    if (!type || !type->is_string() || type->get_ref<const std::string&>() != "Results") return std::nullopt;
    const json::Json* words = stt::deepgram::at_pointer(root, "/channel/alternatives/0/words");
    if (!words || !words->is_array()) return std::nullopt;
    HeardBatch out;
    const json::Json* fin = member(root, "is_final");
    out.final = fin && fin->is_boolean() && fin->get<bool>();
    for (const auto& w : *words) {
        if (!w.is_object()) continue;
        const json::Json* t = member(w, "punctuated_word");
        if (!t) t = member(w, "word");
        if (!t || !t->is_string()) continue;
        HeardPiece p;
        p.text = t->get<std::string>();
        p.start_ms = add_sat(ms_of(member(w, "start")), offset_ms);
        p.end_ms = add_sat(ms_of(member(w, "end")), offset_ms);
        const json::Json* sp = member(w, "speaker");
        if (sp && sp->is_number_integer()) {
            if (sp->is_number_unsigned() && sp->get<uint64_t>() <= std::numeric_limits<uint32_t>::max())
                p.voice = static_cast<uint32_t>(sp->get<uint64_t>());
            else if (!sp->is_number_unsigned() && sp->get<int64_t>() >= 0 &&
                     sp->get<int64_t>() <= std::numeric_limits<uint32_t>::max())
                p.voice = static_cast<uint32_t>(sp->get<int64_t>());
        }
        out.pieces.push_back(std::move(p));
    }
    return out;
}

std::string cut_error(std::string_view text) {
    if (size_t at = text.find("http"); at != std::string_view::npos) text = text.substr(0, at);
    size_t chars = 0, i = 0;
    for (; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == 80) break;
        ++chars;
    }
    return std::string(text.substr(0, i));
}

void deepgram_stream(const StreamSetup& setup) {
    if (!setup.chunks) return;
    const std::string host = setup.host.empty() ? stt::endpoints().deepgram : setup.host;
    auto address = stream_address(host, setup);
    if (!address) {
        log::warn(kTarget, "live transcript: connect failed (" + cut_error("no stream address for " + host) + ")");
        setup.chunks->close();
        return;
    }
    Stream(setup, std::move(*address)).run(setup.chunks);
}

void start_deepgram_stream(NotesEngine& engine, StreamSetup setup) {
    auto s = std::make_shared<const StreamSetup>(std::move(setup));
    engine.spawn("qvr-live-stream", [s] { deepgram_stream(*s); });
}

}  // namespace mondrel::notes::live
