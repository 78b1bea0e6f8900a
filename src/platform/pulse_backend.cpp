// The sound system through libpulse's asynchronous API on a threaded main loop. Every query
// uses a connection of its own; every stream owns its connection, so a failing server or a
// vanished device only ever fails the one stream.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/pulse_backend.hpp"
#include "core/log.hpp"
#include "core/try.hpp"

namespace mondrel::platform {

namespace {

constexpr const char* kAppName = "Quevra Voice";

std::string context_error(pa_context* ctx) { return pa_strerror(pa_context_errno(ctx)); }

// Every query and stream connects anew, and each caller reports its own failure; that there is
// no sound server at all is said in the log once.
Status no_server(const std::string& why) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
        log::info("mondrel_lib::audio", "no sound server (" + why + "): recording and sounds can't work until one runs");
    return err(why);
}

// One connection to the server with its own main loop thread.
class Conn {
public:
    Conn() = default;
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
    ~Conn() {
        if (!ml_) return;
        if (ctx_) {
            pa_threaded_mainloop_lock(ml_);
            pa_context_set_state_callback(ctx_, nullptr, nullptr);
            pa_context_disconnect(ctx_);
            pa_context_unref(ctx_);
            pa_threaded_mainloop_unlock(ml_);
        }
        pa_threaded_mainloop_stop(ml_);
        pa_threaded_mainloop_free(ml_);
    }

    // Connects without starting a server of our own.
    Status connect() {
        ml_ = pa_threaded_mainloop_new();
        if (!ml_) return err("out of memory");
        ctx_ = pa_context_new(pa_threaded_mainloop_get_api(ml_), kAppName);
        if (!ctx_) return err("out of memory");
        pa_context_set_state_callback(ctx_, &Conn::state_cb, this);
        if (pa_threaded_mainloop_start(ml_) < 0) return err("can't start the sound thread");
        Lock lk(ml_);
        if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return no_server(context_error(ctx_));
        for (;;) {
            pa_context_state_t st = pa_context_get_state(ctx_);
            if (st == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(st)) return no_server(context_error(ctx_));
            pa_threaded_mainloop_wait(ml_);
        }
        ready_ = true;
        return {};
    }

    // Waits (main loop locked) until the operation ends.
    void wait(pa_operation* op) {
        if (!op) return;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(ml_);
        pa_operation_unref(op);
    }

    // Runs one of the server's list queries (main loop locked), handing each entry to `each`;
    // false when the server failed the list.
    template <class Info, class F>
    bool list(pa_operation* (*start)(pa_context*, void (*)(pa_context*, const Info*, int, void*), void*), F&& each) {
        struct Query {
            Conn* conn;
            F* each;
            bool failed = false;
        } q{this, &each};
        wait(start(
            ctx_,
            [](pa_context*, const Info* i, int eol, void* ud) {
                auto* q = static_cast<Query*>(ud);
                if (eol < 0) q->failed = true;
                if (i && eol == 0) (*q->each)(*i);
                if (eol != 0) q->conn->signal();
            },
            &q));
        return !q.failed;
    }

    struct Lock {
        explicit Lock(pa_threaded_mainloop* m) : m_(m) { pa_threaded_mainloop_lock(m_); }
        ~Lock() { pa_threaded_mainloop_unlock(m_); }
        pa_threaded_mainloop* m_;
    };

    pa_threaded_mainloop* ml() const { return ml_; }
    pa_context* ctx() const { return ctx_; }
    void signal() { pa_threaded_mainloop_signal(ml_, 0); }
    // Called on the main loop thread when an established connection is lost.
    std::function<void(const std::string&)> on_lost;

private:
    static void state_cb(pa_context* c, void* ud) {
        auto* self = static_cast<Conn*>(ud);
        pa_context_state_t st = pa_context_get_state(c);
        if (self->ready_ && !PA_CONTEXT_IS_GOOD(st) && self->on_lost) self->on_lost(context_error(c));
        self->signal();
    }
    pa_threaded_mainloop* ml_ = nullptr;
    pa_context* ctx_ = nullptr;
    bool ready_ = false;
};

struct Node {
    AudioDevice dev;
    uint32_t rate = 0;
    uint8_t channels = 0;
    bool muted = false;
};

struct Snapshot {
    std::vector<Node> sources, sinks;
    std::optional<std::string> default_source, default_sink;
};

// The device fields sources and sinks share.
template <class Info>
Node node_of(const Info& i) {
    Node n;
    n.dev.id = i.name;
    if (i.description && *i.description) n.dev.name = i.description;
    n.rate = i.sample_spec.rate;
    n.channels = i.sample_spec.channels;
    n.muted = i.mute != 0;
    return n;
}

Result<Snapshot> query(bool lists) {
    Conn c;
    TRY_OK(c.connect());
    Snapshot snap;
    struct ServerQuery {
        Conn* conn;
        Snapshot* snap;
    } q{&c, &snap};
    Conn::Lock lk(c.ml());
    c.wait(pa_context_get_server_info(
        c.ctx(),
        [](pa_context*, const pa_server_info* i, void* ud) {
            auto* q = static_cast<ServerQuery*>(ud);
            if (i) {
                if (i->default_source_name && *i->default_source_name) q->snap->default_source = i->default_source_name;
                if (i->default_sink_name && *i->default_sink_name) q->snap->default_sink = i->default_sink_name;
            }
            q->conn->signal();
        },
        &q));
    if (lists) {
        bool ok = c.list(pa_context_get_source_info_list, [&](const pa_source_info& i) {
            if (!i.name) return;
            Node n = node_of(i);
            n.dev.input = true;
            n.dev.monitor = i.monitor_of_sink != PA_INVALID_INDEX;
            snap.sources.push_back(std::move(n));
        });
        ok = c.list(pa_context_get_sink_info_list, [&](const pa_sink_info& i) {
                 if (i.name) snap.sinks.push_back(node_of(i));
             }) && ok;
        if (!ok) return err(context_error(c.ctx()));
    }
    return snap;
}

// The source outputs, with the sources they record from to tell monitors apart.
Result<std::vector<CaptureStream>> query_captures() {
    Conn c;
    TRY_OK(c.connect());
    std::vector<CaptureStream> streams;
    std::vector<uint32_t> sources;  // index of each stream's source
    std::vector<uint32_t> monitors;
    Conn::Lock lk(c.ml());
    bool ok = c.list(pa_context_get_source_info_list, [&](const pa_source_info& i) {
        if (i.monitor_of_sink != PA_INVALID_INDEX) monitors.push_back(i.index);
    });
    ok = c.list(pa_context_get_source_output_info_list, [&](const pa_source_output_info& i) {
             CaptureStream s;
             s.index = i.index;
             s.corked = i.corked != 0;
             if (const char* pid = pa_proplist_gets(i.proplist, PA_PROP_APPLICATION_PROCESS_ID)) {
                 char* end = nullptr;
                 unsigned long v = std::strtoul(pid, &end, 10);
                 if (end && *end == 0 && end != pid && v <= UINT32_MAX) s.pid = static_cast<uint32_t>(v);
             }
             if (const char* bin = pa_proplist_gets(i.proplist, PA_PROP_APPLICATION_PROCESS_BINARY)) s.binary = bin;
             streams.push_back(std::move(s));
             sources.push_back(i.source);
         }) && ok;
    if (!ok) return err(context_error(c.ctx()));
    for (size_t k = 0; k < streams.size(); ++k)
        for (uint32_t m : monitors)
            if (sources[k] == m) streams[k].monitor = true;
    return streams;
}

// A running stream with its own connection.
class PulseStream final : public AudioStream {
public:
    PulseStream(bool input, std::string device, StreamFormat fmt, InputCallback in, OutputCallback out,
                StreamErrorCallback on_error, StreamProblemCallback on_problem = nullptr)
        : input_(input), device_(std::move(device)), fmt_(fmt), in_(std::move(in)), out_(std::move(out)),
          on_error_(std::move(on_error)), on_problem_(std::move(on_problem)) {}

    ~PulseStream() override {
        if (!conn_.ml()) return;
        Conn::Lock lk(conn_.ml());
        conn_.on_lost = nullptr;
        if (s_) {
            pa_stream_set_state_callback(s_, nullptr, nullptr);
            pa_stream_set_read_callback(s_, nullptr, nullptr);
            pa_stream_set_write_callback(s_, nullptr, nullptr);
            pa_stream_set_overflow_callback(s_, nullptr, nullptr);
            pa_stream_set_moved_callback(s_, nullptr, nullptr);
            if (connected_) pa_stream_disconnect(s_);
            pa_stream_unref(s_);
            s_ = nullptr;
        }
    }

    Status build() {
        if (auto st = conn_.connect(); !st) return st;
        pa_sample_spec ss{};
        switch (fmt_.format) {
            case SampleFormat::F32: ss.format = PA_SAMPLE_FLOAT32LE; break;
            case SampleFormat::I16: ss.format = PA_SAMPLE_S16LE; break;
            case SampleFormat::I32: ss.format = PA_SAMPLE_S32LE; break;
            case SampleFormat::U8: ss.format = PA_SAMPLE_U8; break;
            default: return err(std::string("sample format ") + sample_format_name(fmt_.format) + " is not offered");
        }
        ss.rate = fmt_.rate;
        ss.channels = static_cast<uint8_t>(fmt_.channels);
        if (!pa_sample_spec_valid(&ss)) return err("Invalid argument");
        spec_ = ss;
        Conn::Lock lk(conn_.ml());
        const char* name = !input_ ? "Feedback tones" : on_problem_ ? "Meeting" : "Dictation";
        s_ = pa_stream_new(conn_.ctx(), name, &ss, nullptr);
        if (!s_) return err(context_error(conn_.ctx()));
        return {};
    }

    Status start() override {
        Conn::Lock lk(conn_.ml());
        pa_stream_set_state_callback(s_, &PulseStream::state_cb, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY |
                                                    PA_STREAM_AUTO_TIMING_UPDATE);
        int rc;
        if (input_) {
            attr.tlength = static_cast<uint32_t>(-1);
            attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10'000, &spec_));
            pa_stream_set_read_callback(s_, &PulseStream::read_cb, this);
            if (on_problem_) {
                pa_stream_set_overflow_callback(s_, &PulseStream::overflow_cb, this);
                pa_stream_set_moved_callback(s_, &PulseStream::moved_cb, this);
            }
            rc = pa_stream_connect_record(s_, device_.c_str(), &attr, flags);
        } else {
            attr.fragsize = static_cast<uint32_t>(-1);
            attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(30'000, &spec_));
            pa_stream_set_write_callback(s_, &PulseStream::write_cb, this);
            rc = pa_stream_connect_playback(s_, device_.c_str(), &attr, flags, nullptr, nullptr);
        }
        if (rc < 0) return err(context_error(conn_.ctx()));
        connected_ = true;
        for (;;) {
            pa_stream_state_t st = pa_stream_get_state(s_);
            if (st == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(st)) return err(context_error(conn_.ctx()));
            pa_threaded_mainloop_wait(conn_.ml());
        }
        conn_.on_lost = [this](const std::string& text) { report(text); };
        running_ = true;
        return {};
    }

private:
    void report(const std::string& text) {
        if (reported_) return;
        reported_ = true;
        if (on_problem_) on_problem_(StreamProblem::Failed, text);
        else if (on_error_) on_error_(text);
    }
    static void overflow_cb(pa_stream*, void* ud) {
        auto* self = static_cast<PulseStream*>(ud);
        if (self->running_ && self->on_problem_) self->on_problem_(StreamProblem::Glitch, "overflow");
    }
    static void moved_cb(pa_stream* s, void* ud) {
        auto* self = static_cast<PulseStream*>(ud);
        const char* to = pa_stream_get_device_name(s);
        if (self->running_ && self->on_problem_) self->on_problem_(StreamProblem::Moved, to ? to : "");
    }
    static void state_cb(pa_stream* s, void* ud) {
        auto* self = static_cast<PulseStream*>(ud);
        if (self->running_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
            self->report(context_error(self->conn_.ctx()));
        self->conn_.signal();
    }
    static void read_cb(pa_stream* s, size_t, void* ud) {
        auto* self = static_cast<PulseStream*>(ud);
        size_t unit = sample_format_bytes(self->fmt_.format);
        while (pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            size_t n = 0;
            if (pa_stream_peek(s, &data, &n) < 0) return;
            if (n == 0) return;
            if (data) self->in_(data, n / unit);  // a hole (no data) is skipped
            pa_stream_drop(s);
        }
    }
    static void write_cb(pa_stream* s, size_t nbytes, void* ud) {
        auto* self = static_cast<PulseStream*>(ud);
        size_t frame = sizeof(float) * self->fmt_.channels;
        while (nbytes >= frame) {
            void* buf = nullptr;
            size_t size = nbytes;
            if (pa_stream_begin_write(s, &buf, &size) < 0 || !buf) return;
            size_t frames = std::min(size, nbytes) / frame;
            if (frames == 0) {
                pa_stream_cancel_write(s);
                return;
            }
            self->out_(static_cast<float*>(buf), frames, self->fmt_.channels);
            if (pa_stream_write(s, buf, frames * frame, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            nbytes -= frames * frame;
        }
    }

    bool input_;
    std::string device_;
    StreamFormat fmt_;
    InputCallback in_;
    OutputCallback out_;
    StreamErrorCallback on_error_;
    StreamProblemCallback on_problem_;
    Conn conn_;
    pa_sample_spec spec_{};
    pa_stream* s_ = nullptr;
    bool connected_ = false;
    bool running_ = false;
    bool reported_ = false;
};

class PulseBackend final : public AudioBackend {
public:
    Result<std::vector<AudioDevice>> devices() override {
        TRY(auto snap, query(true));
        std::vector<AudioDevice> out;
        for (auto& n : snap.sources) out.push_back(n.dev);
        for (auto& n : snap.sinks) out.push_back(n.dev);
        return out;
    }
    std::optional<std::string> default_input() override {
        auto snap = query(false);
        if (!snap) return std::nullopt;
        return snap->default_source;
    }
    std::optional<std::string> default_output() override {
        auto snap = query(false);
        if (!snap) return std::nullopt;
        return snap->default_sink;
    }
    std::optional<std::string> default_call_output() override { return std::nullopt; }
    Result<std::vector<CaptureStream>> capture_streams() override { return query_captures(); }

    Result<StreamFormat> stream_format(const std::string& id) override {
        TRY(auto snap, query(true));
        for (auto* list : {&snap.sources, &snap.sinks})
            for (auto& n : *list)
                if (n.dev.id == id) return StreamFormat{n.rate, n.channels, SampleFormat::F32};
        return err("No such entity");
    }

    MuteRead mute(const std::string& id) override {
        auto snap = query(true);
        if (!snap) return MuteRead::Unreadable;
        for (auto* list : {&snap->sources, &snap->sinks})
            for (auto& n : *list)
                if (n.dev.id == id) return n.muted ? MuteRead::Muted : MuteRead::Unmuted;
        return MuteRead::NotFound;
    }

    Result<std::unique_ptr<AudioStream>> open_input(const std::string& id, const StreamFormat& fmt,
                                                    InputCallback on_data, StreamErrorCallback on_error) override {
        auto s = std::make_unique<PulseStream>(true, id, fmt, std::move(on_data), nullptr, std::move(on_error));
        TRY_OK(s->build());
        return std::unique_ptr<AudioStream>(std::move(s));
    }

    Result<std::unique_ptr<AudioStream>> open_capture(const std::string& id, const StreamFormat& fmt,
                                                      InputCallback on_data, StreamProblemCallback on_problem) override {
        if (!on_problem) on_problem = [](StreamProblem, const std::string&) {};
        auto s = std::make_unique<PulseStream>(true, id, fmt, std::move(on_data), nullptr, nullptr, std::move(on_problem));
        TRY_OK(s->build());
        return std::unique_ptr<AudioStream>(std::move(s));
    }

    Result<std::unique_ptr<AudioStream>> open_output(const std::string& id, const StreamFormat& fmt,
                                                     OutputCallback on_data, StreamErrorCallback on_error) override {
        auto s = std::make_unique<PulseStream>(false, id, fmt, nullptr, std::move(on_data), std::move(on_error));
        TRY_OK(s->build());
        return std::unique_ptr<AudioStream>(std::move(s));
    }

    Status play_once(const int16_t* samples, size_t count, uint32_t rate) override {
        Conn c;
        if (auto st = c.connect(); !st) return st;
        pa_sample_spec ss{PA_SAMPLE_S16LE, rate, 1};
        Conn::Lock lk(c.ml());
        pa_stream* s = pa_stream_new(c.ctx(), "Feedback tone", &ss, nullptr);
        if (!s) return err(context_error(c.ctx()));
        struct Guard {
            pa_stream* s;
            bool connected = false;
            ~Guard() {
                pa_stream_set_state_callback(s, nullptr, nullptr);
                if (connected) pa_stream_disconnect(s);
                pa_stream_unref(s);
            }
        } g{s};
        pa_stream_set_state_callback(
            s, [](pa_stream*, void* ud) { static_cast<Conn*>(ud)->signal(); }, &c);
        if (pa_stream_connect_playback(s, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0)
            return err(context_error(c.ctx()));
        g.connected = true;
        for (;;) {
            pa_stream_state_t st = pa_stream_get_state(s);
            if (st == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(st)) return err(context_error(c.ctx()));
            pa_threaded_mainloop_wait(c.ml());
        }
        if (pa_stream_write(s, samples, count * sizeof(int16_t), nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return err(context_error(c.ctx()));
        bool ok = false;
        struct DrainCtx {
            Conn* c;
            bool* ok;
        } dc{&c, &ok};
        c.wait(pa_stream_drain(
            s,
            [](pa_stream*, int success, void* ud) {
                auto* d = static_cast<DrainCtx*>(ud);
                *d->ok = success != 0;
                d->c->signal();
            },
            &dc));
        if (!ok) return err(context_error(c.ctx()));
        return {};
    }
};

}  // namespace

std::unique_ptr<AudioBackend> make_pulse_backend() { return std::make_unique<PulseBackend>(); }

}  // namespace mondrel::platform
