#include "commands/dispatcher.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/channel.hpp"
#include "core/log.hpp"
#include "core/oneshot.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "core/try.hpp"
#include "state/app_state.hpp"

namespace mondrel::commands {

namespace {
constexpr const char* kEnding = "The program is ending";
}

// ---- answers ----

Answer Answer::value(const Json& v) { return value_text(json::write(v)); }
Answer Answer::value_text(std::string t) {
    Answer a;
    a.kind = Kind::Value;
    a.json_text = std::move(t);
    return a;
}
Answer Answer::raw(Bytes b) {
    Answer a;
    a.kind = Kind::Bytes;
    a.bytes = std::move(b);
    return a;
}
Answer Answer::error(const std::string& sentence) {
    Answer a;
    a.kind = Kind::Error;
    a.json_text = json::write(Json(text::to_utf8_lossy(sentence)));
    return a;
}
std::string Answer::error_text() const {
    auto v = json::parse(json_text);
    if (v && v->is_string()) return v->get<std::string>();
    return json_text;
}

std::string not_found_sentence(std::string_view name) { return "Command " + text::to_utf8_lossy(name) + " not found"; }

Answer not_available(std::string_view name) { return Answer::error("Not available yet: " + std::string(name)); }

// ---- name lookup ----

namespace {
constexpr size_t kMinLen = 7, kMaxLen = 27;

struct Index {
    std::array<std::vector<const CommandInfo*>, kMaxLen + 1> by_len;
    Index() {
        for (auto& c : all_commands()) by_len[c.name.size()].push_back(&c);
    }
};
const Index& index() {
    static const Index i;
    return i;
}
}  // namespace

const CommandInfo* find_command(std::string_view name) {
    if (name.size() < kMinLen || name.size() > kMaxLen) return nullptr;
    for (const CommandInfo* c : index().by_len[name.size()])
        if (std::char_traits<char>::compare(c->name.data(), name.data(), name.size()) == 0) return c;
    return nullptr;
}

// ---- one call ----

Call::Call(const CommandInfo& info, Body body, std::string label, Env& env)
    : info_(info), body_(std::move(body)), label_(std::move(label)), env_(env) {}

Error Call::arg_error(const char* key, const std::string& detail) const {
    return Error("invalid args `" + std::string(key) + "` for command `" + std::string(info_.name) + "`: " + detail);
}

Result<const Json*> Call::find(const char* key, bool required) {
    if (std::holds_alternative<Bytes>(body_)) {
        return arg_error(key, "command " + std::string(info_.name) + " expected a value for key " + key +
                                  " but the IPC call used a bytes payload");
    }
    const Json& b = std::get<Json>(body_);
    if (b.is_object()) {
        auto it = b.find(key);
        if (it != b.end() && !(it->is_null() && !required)) return &*it;
        if (it != b.end()) return static_cast<const Json*>(nullptr);
    }
    if (!required) return static_cast<const Json*>(nullptr);
    return arg_error(key, "command " + std::string(info_.name) + " missing required key " + key);
}

namespace {
template <class T, class F>
Result<T> read_required(Call& c, Result<const Json*> found, const char* key, F read) {
    if (!found) return std::move(found).error();
    auto r = read(**found);
    if (!r) return c.arg_error(key, r.error().message);
    return std::move(*r);
}
template <class T, class F>
Result<std::optional<T>> read_optional(Call& c, Result<const Json*> found, const char* key, F read) {
    if (!found) return std::move(found).error();
    if (!*found) return std::optional<T>();
    auto r = read(**found);
    if (!r) return c.arg_error(key, r.error().message);
    return std::optional<T>(std::move(*r));
}
Result<double> read_number(const Json& v) {
    if (v.is_number()) return v.get<double>();
    return Error("invalid type: " + json::describe(v) + ", expected f64");
}
Result<std::string> read_text(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    return Error("invalid type: " + json::describe(v) + ", expected a string");
}
}  // namespace

Result<Json> Call::json_arg(const char* key) {
    auto f = find(key, true);
    if (!f) return std::move(f).error();
    return **f;
}
Result<std::optional<Json>> Call::opt_json_arg(const char* key) {
    auto f = find(key, false);
    if (!f) return std::move(f).error();
    if (!*f) return std::optional<Json>();
    return std::optional<Json>(**f);
}
Result<int64_t> Call::i64(const char* key) {
    return read_required<int64_t>(*this, find(key, true), key, [](const Json& v) { return json::expect_i64(v); });
}
Result<uint32_t> Call::u32(const char* key) {
    return read_required<uint32_t>(*this, find(key, true), key, [](const Json& v) { return json::expect_u32(v); });
}
Result<uint64_t> Call::u64(const char* key) {
    return read_required<uint64_t>(*this, find(key, true), key, [](const Json& v) { return json::expect_u64(v); });
}
Result<bool> Call::boolean(const char* key) {
    return read_required<bool>(*this, find(key, true), key, [](const Json& v) -> Result<bool> {
        if (v.is_boolean()) return v.get<bool>();
        return Error("invalid type: " + json::describe(v) + ", expected a boolean");
    });
}
Result<double> Call::f64(const char* key) { return read_required<double>(*this, find(key, true), key, read_number); }
Result<std::optional<double>> Call::opt_f64(const char* key) {
    return read_optional<double>(*this, find(key, false), key, read_number);
}
Result<std::string> Call::text(const char* key) { return read_required<std::string>(*this, find(key, true), key, read_text); }
Result<std::optional<int64_t>> Call::opt_i64(const char* key) {
    return read_optional<int64_t>(*this, find(key, false), key, [](const Json& v) { return json::expect_i64(v); });
}
Result<std::optional<uint32_t>> Call::opt_u32(const char* key) {
    return read_optional<uint32_t>(*this, find(key, false), key, [](const Json& v) { return json::expect_u32(v); });
}
Result<std::optional<uint64_t>> Call::opt_u64(const char* key) {
    return read_optional<uint64_t>(*this, find(key, false), key, [](const Json& v) { return json::expect_u64(v); });
}
Result<std::optional<bool>> Call::opt_bool(const char* key) {
    return read_optional<bool>(*this, find(key, false), key, [](const Json& v) -> Result<bool> {
        if (v.is_boolean()) return v.get<bool>();
        return Error("invalid type: " + json::describe(v) + ", expected a boolean");
    });
}
Result<std::optional<std::string>> Call::opt_text(const char* key) {
    return read_optional<std::string>(*this, find(key, false), key, read_text);
}

Status Call::guard() const {
    switch (info_.guard) {
        case Guard::None: return {};
        case Guard::DictationCore:
            if (!env_.dictation_ready()) return Error(kStillStarting);
            return {};
        case Guard::NotesCore:
            if (!env_.notes_ready()) return Error(kStillStarting);
            return {};
        case Guard::Search:
            if (!env_.search_ready()) return Error(kStillStartingShort);
            return {};
    }
    return {};
}

Result<state::AppState*> Call::state() const {
    if (!env_.state_registered)
        return Error("state not managed for field `state` on command `" + std::string(info_.name) +
                     "`. You must call `.manage()` before using this command");
    return env_.state;
}

// ---- the asynchronous commands' workers: owned by the dispatcher, started on first use ----

namespace {

// Named workers taking tasks from one queue. Stopping closes the queue: the workers finish the
// task in hand and end.
class Pool {
public:
    Pool(std::string name, int workers) : name_(std::move(name)), workers_(workers) {}
    ~Pool() {
        for (const auto& name : stop(OwnedThreads::kDefaultLimit))
            log::warn("mondrel_lib::commands", "command worker " + name + " still running at the end");
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // False once the pool has stopped.
    bool spawn(std::function<void()> task) {
        std::call_once(started_, [this] {
            for (int i = 0; i < workers_; ++i) {
                try {
                    threads_.start(name_ + std::to_string(i), [q = q_] {
                        while (auto t = q->recv()) (*t)();
                    });
                } catch (const std::system_error&) {
                    log::warn("mondrel_lib::commands", "command worker " + name_ + std::to_string(i) + " did not start");
                }
            }
        });
        return q_->send(std::move(task));
    }

    std::vector<std::string> stop(std::chrono::milliseconds limit) {
        q_->close();
        threads_.request_stop();
        return threads_.join_for(limit);
    }

private:
    std::string name_;
    int workers_;
    std::once_flag started_;
    ChannelPtr<std::function<void()>> q_ = make_channel<std::function<void()>>();
    OwnedThreads threads_;
};

}  // namespace

namespace {
std::string could_not_start(const std::system_error& e) { return "Couldn't start the work: " + e.code().message(); }

// Starts `body` on a work thread of `owner`; the sentence to answer when none starts.
Status start_work(OwnedThreads& owner, std::function<void()> body) {
    try {
        if (!owner.start("", OwnedThreads::Body([body = std::move(body)](std::stop_token) { body(); }), kWorkStackBytes))
            return Error(kEnding);
    } catch (const std::system_error& e) {
        return Error(could_not_start(e));
    }
    return {};
}

// The answer of a command that changed the settings: when the change stayed in memory because
// settings.json could not be written (a full disk), the answer says so instead of answering as
// if saved. A command that failed otherwise keeps its own answer.
Answer after_saves(Answer a, const std::optional<std::string>& failure) {
    if (failure && a.kind != Answer::Kind::Error) return Answer::error(state::save_failed_sentence(*failure));
    return a;
}

// The work's answer, or "channel closed" when it ended by an exception; a settings change of the
// work that stayed in memory answers as after_saves says.
Answer answer_of(std::function<Answer()>& work) {
    state::SaveWatch saves;
    Answer a;
    try {
        a = work();
    } catch (const std::exception& e) {
        log::error("mondrel_lib::commands", std::string("a command's work failed: ") + e.what());
        a = Answer::error(kChannelClosed);
    } catch (...) {
        a = Answer::error(kChannelClosed);
    }
    // What the work holds (an engine's handle) goes before the answer does.
    work = nullptr;
    return after_saves(std::move(a), saves.failure());
}
}  // namespace

Result<Json> Dispatcher::blocking(std::function<Result<Json>()> work) {
    auto [tx, rx] = oneshot<Result<Json>>();
    // A thread of its own, joined before this returns (the answer is its last act).
    OwnedThreads own;
    // The command's settings saves made on the thread count as its own (it waits below).
    auto sender = std::make_shared<OneshotSender<Result<Json>>>(std::move(tx));
    TRY_OK(start_work(own, [sender = std::move(sender), work = std::move(work), outer = state::SaveWatch::current()]() mutable {
        state::SaveWatch saves(outer);
        try {
            sender->send(work());
        } catch (...) {
            sender.reset();  // dropping the sender tells the waiter "channel closed"
        }
    }));
    auto r = rx.recv();
    if (!r) return std::move(r).error();
    return std::move(*r);
}

// ---- the dispatcher ----

struct Dispatcher::Impl {
    std::vector<Handler> handlers;  // parallel to all_commands()
    std::vector<bool> has_body;     // parallel to all_commands()
    // The threads the commands hand their blocking work to (Dispatcher::blocking); last to go,
    // as the pools' commands start them.
    OwnedThreads work;
    Pool async{"mondrel-rt-", 4};
    // The blocking commands' pool, apart so that a long wait holds up no asynchronous command.
    Pool blocking{"mondrel-blk-", 2};
};

Answer Dispatcher::blocking(Call& c, std::function<Answer()> work) {
    if (c.dispatcher_ && c.reply_) {
        auto st = start_work(c.dispatcher_->impl_->work, [reply = c.reply_, work = std::move(work)]() mutable {
            (*reply)(answer_of(work));
        });
        if (!st) return Answer(st.error());
        c.deferred_ = true;
        return Answer::null();  // not sent: the work's thread answers
    }
    auto [tx, rx] = oneshot<Answer>();
    OwnedThreads own;
    auto sender = std::make_shared<OneshotSender<Answer>>(std::move(tx));
    if (auto st = start_work(own, [sender = std::move(sender), work = std::move(work)]() mutable { sender->send(answer_of(work)); }); !st)
        return Answer(st.error());
    auto r = rx.recv();
    if (!r) return Answer(r.error());
    return std::move(*r);
}

namespace {
Answer placeholder(Call& c) {
    auto g = c.guard();
    if (!g) return Answer::error(g.error().message);
    return not_available(c.name());
}

Answer run_handler(const Handler& h, Call& c) {
    try {
        return h(c);
    } catch (const std::exception& e) {
        log::error("mondrel_lib::commands", "command " + std::string(c.name()) + " failed: " + e.what());
        return Answer::error(std::string("The command failed: ") + e.what());
    }
}
}  // namespace

Dispatcher::Dispatcher(Env& env) : impl_(new Impl), env_(env) {
    impl_->handlers.assign(all_commands().size(), placeholder);
    impl_->has_body.assign(all_commands().size(), false);
}

Dispatcher::~Dispatcher() = default;

namespace {
// A body wired to a command the table doesn't have, or with arguments other than its row's, is a
// mistake in the program itself: it stops at its start rather than answering wrongly later.
[[noreturn]] void wiring_fault(const std::string& text) {
    log::error("mondrel_lib::commands", text);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::abort();
}
}  // namespace

void Dispatcher::set_handler(std::string_view name, Handler h) { bind(name, nullptr, std::move(h)); }

void Dispatcher::bind(std::string_view name, const ArgSpec* declared, Handler h) {
    const CommandInfo* c = find_command(name);
    if (!c)
        wiring_fault("a body is set for the command `" + text::to_utf8_lossy(name) +
                     "`, which is not in the command table");
    if (declared && (!c->args.declared || c->args.fields.data() != declared))
        wiring_fault("the body of the command `" + std::string(name) +
                     "` reads arguments other than those its row in the command table declares");
    const auto at = static_cast<size_t>(c - all_commands().data());
    impl_->handlers[at] = std::move(h);
    impl_->has_body[at] = true;
}

std::vector<std::string_view> Dispatcher::without_body() const {
    std::vector<std::string_view> out;
    const auto& all = all_commands();
    for (size_t i = 0; i < all.size(); ++i)
        if (!impl_->has_body[i]) out.push_back(all[i].name);
    return out;
}

bool Dispatcher::invoke(std::string_view name, Body body, const std::string& label, Reply reply) {
    const CommandInfo* info = find_command(name);
    if (!info) return false;
    const Handler* handler = &impl_->handlers[static_cast<size_t>(info - all_commands().data())];
    auto answer = std::make_shared<Reply>(std::move(reply));
    // Runs the body; a body that handed its work to a thread leaves the answer to it.
    auto run = [info, answer, this](const Handler& h, Body b, const std::string& l, state::SaveWatch::Saves saves) {
        Call call(*info, std::move(b), l, env_);
        call.dispatcher_ = this;
        call.reply_ = answer;
        state::SaveWatch watch(nullptr, saves);
        Answer a = run_handler(h, call);
        if (call.deferred()) return;
        watch.then([answer, a = std::move(a)](std::optional<std::string> failure) mutable {
            (*answer)(after_saves(std::move(a), failure));
        });
    };
    if (info->kind == Kind::Sync) {
        // Where the call arrives is the window thread: the body's settings changes don't wait
        // there for settings.json; the answer goes once the writer has saved them.
        run(*handler, std::move(body), label, state::SaveWatch::Saves::AnsweredLater);
        return true;
    }
    Pool& pool = info->kind == Kind::Blocking ? impl_->blocking : impl_->async;
    const bool queued = pool.spawn([run, h = *handler, body = std::move(body), label]() mutable {
        run(h, std::move(body), label, state::SaveWatch::Saves::Waited);
    });
    if (!queued) (*answer)(Answer::error(kEnding));
    return true;
}

std::vector<std::string> Dispatcher::stop(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    auto left = impl_->async.stop(limit);
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    for (auto& name : impl_->blocking.stop(std::max(rest, std::chrono::milliseconds(0)))) left.push_back(std::move(name));
    impl_->work.request_stop();
    const auto last = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    for (auto& name : impl_->work.join_for(std::max(last, std::chrono::milliseconds(0)))) left.push_back(std::move(name));
    return left;
}

}  // namespace mondrel::commands
