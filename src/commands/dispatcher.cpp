#include "commands/dispatcher.hpp"

#include <array>
#include <deque>
#include <thread>

#include "core/channel.hpp"
#include "core/log.hpp"
#include "core/oneshot.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"

namespace mondrel::commands {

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

// ---- the asynchronous runtime: one for the process, made on first use ----

namespace {
class Runtime {
public:
    static Runtime& get() {
        static Runtime* rt = new Runtime("mondrel-rt-", 4);  // lives until the process ends
        return *rt;
    }
    // The blocking commands' pool, apart so that a long wait holds up no asynchronous command.
    static Runtime& blocking() {
        static Runtime* rt = new Runtime("mondrel-blk-", 2);  // lives until the process ends
        return *rt;
    }
    void spawn(std::function<void()> task) { q_.send(std::move(task)); }

private:
    Runtime(const std::string& name, int workers) {
        for (int i = 0; i < workers; ++i) {
            spawn_named(name + std::to_string(i), [this] {
                while (auto t = q_.recv()) (*t)();
            }).detach();
        }
    }
    Channel<std::function<void()>> q_;
};
}  // namespace

Result<Json> Dispatcher::blocking(std::function<Result<Json>()> work) {
    auto [tx, rx] = oneshot<Result<Json>>();
    std::thread([tx = std::move(tx), work = std::move(work)]() mutable {
        try {
            tx.send(work());
        } catch (...) {
            // dropping the sender tells the waiter "channel closed"
        }
    }).detach();
    auto r = rx.recv();
    if (!r) return std::move(r).error();
    return std::move(*r);
}

// ---- the dispatcher ----

struct Dispatcher::Impl {
    std::vector<Handler> handlers;  // parallel to all_commands()
    struct TestCommand {
        std::string name;
        CommandInfo info;
        Handler handler;
    };
    std::deque<TestCommand> tests;
};

namespace {
Answer placeholder(Call& c) {
    auto g = c.guard();
    if (!g) return Answer::error(g.error().message);
    return not_available(c.name());
}

Answer run_safely(const Handler& h, Call& c) {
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
}

Dispatcher::~Dispatcher() = default;

void Dispatcher::set_handler(std::string_view name, Handler h) {
    const CommandInfo* c = find_command(name);
    if (!c) return;
    impl_->handlers[static_cast<size_t>(c - all_commands().data())] = std::move(h);
}

void Dispatcher::add_test_command(std::string name, Kind kind, Guard guard, Handler h) {
    impl_->tests.push_back({std::move(name), {}, std::move(h)});
    auto& t = impl_->tests.back();
    t.info = CommandInfo{t.name, kind, guard};
}

bool Dispatcher::invoke(std::string_view name, Body body, const std::string& label, Reply reply) {
    const CommandInfo* info = find_command(name);
    const Handler* handler = nullptr;
    if (info) {
        handler = &impl_->handlers[static_cast<size_t>(info - all_commands().data())];
    } else {
        for (auto& t : impl_->tests)
            if (t.name == name) {
                info = &t.info;
                handler = &t.handler;
            }
    }
    if (!info) return false;
    if (info->kind == Kind::Sync) {
        Call call(*info, std::move(body), label, env_);
        reply(run_safely(*handler, call));
        return true;
    }
    Runtime& rt = info->kind == Kind::Blocking ? Runtime::blocking() : Runtime::get();
    rt.spawn([info, h = *handler, body = std::move(body), label, reply = std::move(reply), this]() mutable {
        Call call(*info, std::move(body), label, env_);
        reply(run_safely(h, call));
    });
    return true;
}

}  // namespace mondrel::commands
