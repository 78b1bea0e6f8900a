#include "insert/clipboard.hpp"

#include <thread>

#include "core/log.hpp"
#include "core/thread.hpp"

namespace mondrel::insert::clipboard {

namespace {

constexpr const char* kTarget = "mondrel_lib::clipboard";

// Closes the reply channel of a job that will never be served, so its caller stops waiting.
void drop(ClipboardJob& job) {
    std::visit(
        [](auto& j) {
            using J = std::decay_t<decltype(j)>;
            if constexpr (std::is_same_v<J, Quit>) {
                if (j.ack) j.ack->close();
            } else if constexpr (!std::is_same_v<J, RestoreLater>) {
                if (j.reply) j.reply->close();
            }
        },
        job);
}

// Sends a job with a fresh reply channel and waits for the answer; restarts the worker when none
// comes in time.
template <class Answer, class Make>
std::optional<Answer> ask(ClipboardWorker& w, Make make_job) {
    auto reply = make_channel<Answer>();
    request(w, make_job(reply));
    Answer out{};
    if (reply->recv_for(kAnswerLimit, out) == RecvStatus::Ok) return out;
    restart_worker(w);
    return std::nullopt;
}

class Worker {
public:
    Worker(platform::ClipboardBackend& backend, Clock& clock) : cb_(backend), clock_(clock) {}

    // False when the worker must end.
    bool handle(ClipboardJob& job) {
        if (auto* j = std::get_if<Snapshot>(&job)) {
            uint64_t seq = cb_.sequence();
            auto entries = cb_.snapshot();
            SnapshotAnswer answer;
            if (entries) answer = SnapshotAnswer{true, ClipboardSnapshot{std::move(*entries), seq}};
            j->reply->send(std::move(answer));
        } else if (auto* j = std::get_if<Sequence>(&job)) {
            j->reply->send(cb_.sequence());
        } else if (auto* j = std::get_if<SetText>(&job)) {
            std::vector<ClipboardEntry> entries = {ClipboardEntry{cb_.text_format(), j->text, 0, 8}};
            bool ok = cb_.write(entries, j->private_marks);
            j->reply->send(SetTextAnswer{ok, ok ? cb_.sequence() : 0});
        } else if (auto* j = std::get_if<Put>(&job)) {
            j->reply->send(cb_.write(j->entries, false));
        } else if (auto* j = std::get_if<RestoreLater>(&job)) {
            restore(*j);
        } else if (auto* j = std::get_if<Quit>(&job)) {
            cb_.close();
            if (j->ack) j->ack->send(Ack{});
            return false;
        }
        return true;
    }

private:
    void restore(RestoreLater& job) {
        // The other applications' requests are answered throughout the wait.
        auto end = clock_.now() + job.delay;
        while (true) {
            auto now = clock_.now();
            if (now >= end) break;
            cb_.pump();
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
            clock_.sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
        if (cb_.sequence() != job.sequence) {
            log::info(kTarget, "clipboard changed after paste; not restoring");
            return;
        }
        bool marked = false;
        for (auto& e : job.entries) marked = marked || e.format == cb_.private_mark_format();
        bool ok = cb_.write(job.entries, !marked);
        log::debug(kTarget, "clipboard restored (" + std::to_string(job.entries.size()) +
                                " formats, ok=" + (ok ? "true" : "false") + ")");
    }

    platform::ClipboardBackend& cb_;
    Clock& clock_;
};

struct Fresh {
    ChannelPtr<ClipboardJob> jobs;
    std::shared_ptr<platform::WakeEvent> wake;
};

Fresh start_thread(const BackendFactory& make_backend, Clock& clock) {
    Fresh f{make_channel<ClipboardJob>(), std::make_shared<platform::WakeEvent>()};
    std::thread t = spawn_named("mondrel-clipboard", [jobs = f.jobs, wake = f.wake, make_backend, &clock] {
        worker(jobs, wake, make_backend, clock);
    });
    // Detached on purpose: the worker ends when its job channel closes (quit), but a request to
    // another application's clipboard that never answers can hold it past any limit. It owns
    // what it touches (the channel and the wake event are shared).
    t.detach();
    return f;
}

}  // namespace

void worker(ChannelPtr<ClipboardJob> jobs, std::shared_ptr<platform::WakeEvent> wake, BackendFactory make_backend,
            Clock& clock) {
    auto backend = make_backend();
    Worker w(*backend, clock);
    while (true) {
        platform::wait_readable({wake->fd(), backend->fd()}, std::chrono::milliseconds(-1));
        wake->drain();
        backend->pump();
        while (true) {
            auto job = jobs->try_recv();
            if (!job) {
                if (jobs->closed()) {
                    backend->close();
                    return;
                }
                break;
            }
            if (!w.handle(*job)) {
                // Whatever else was queued is never served: let its callers go.
                jobs->close();
                while (auto rest = jobs->try_recv()) drop(*rest);
                return;
            }
        }
    }
}

std::shared_ptr<ClipboardWorker> spawn_worker(BackendFactory make_backend, Clock& clock) {
    if (!make_backend) make_backend = [] { return platform::make_x11_clipboard(); };
    auto w = std::make_shared<ClipboardWorker>(make_backend, clock);
    Fresh f = start_thread(make_backend, clock);
    w->jobs_ = f.jobs;
    w->wake_ = f.wake;
    return w;
}

void request(ClipboardWorker& w, ClipboardJob job) {
    std::lock_guard lk(w.lock_);
    if (!w.jobs_ || w.jobs_->closed()) {
        drop(job);
        return;
    }
    ClipboardJob copy = job;  // kept to release its caller if the send loses the race with an end
    if (!w.jobs_->send(std::move(job))) {
        drop(copy);
        return;
    }
    w.wake_->signal();
}

void restart_worker(ClipboardWorker& w) {
    log::warn(kTarget,
              "clipboard thread didn't answer in time (another app may be holding the clipboard); starting a new one");
    Fresh f = start_thread(w.make_backend_, w.clock_);
    std::lock_guard lk(w.lock_);
    if (w.jobs_) w.jobs_->close();  // the old thread ends once it is free again
    if (w.wake_) w.wake_->signal();
    w.jobs_ = f.jobs;
    w.wake_ = f.wake;
}

std::optional<ClipboardSnapshot> snapshot(ClipboardWorker& w) {
    auto got = ask<SnapshotAnswer>(w, [](auto reply) { return ClipboardJob(Snapshot{reply}); });
    if (!got || !got->ok) return std::nullopt;
    return std::move(got->snapshot);
}

std::optional<uint64_t> sequence(ClipboardWorker& w) {
    return ask<uint64_t>(w, [](auto reply) { return ClipboardJob(Sequence{reply}); });
}

SetTextAnswer set_text(ClipboardWorker& w, const std::string& text, bool private_marks) {
    auto got = ask<SetTextAnswer>(w, [&](auto reply) { return ClipboardJob(SetText{text, private_marks, reply}); });
    return got.value_or(SetTextAnswer{false, 0});
}

bool put(ClipboardWorker& w, std::vector<ClipboardEntry> entries) {
    auto got = ask<bool>(w, [&](auto reply) { return ClipboardJob(Put{std::move(entries), reply}); });
    return got.value_or(false);
}

void restore_later(ClipboardWorker& w, std::vector<ClipboardEntry> entries, std::chrono::milliseconds delay,
                   uint64_t sequence) {
    request(w, RestoreLater{std::move(entries), delay, sequence});
}

bool quit(ClipboardWorker& w) {
    auto ack = make_channel<Ack>();
    request(w, Quit{ack});
    Ack a;
    return ack->recv_for(kAnswerLimit, a) == RecvStatus::Ok;
}

}  // namespace mondrel::insert::clipboard
