#pragma once
// The one way the pages reach the back end: a named command with a JSON object of camelCase
// arguments, answered once with a JSON value, raw bytes or an error sentence.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "commands/fields.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/try.hpp"

namespace mondrel::shell {
class Events;
class WindowHost;
}  // namespace mondrel::shell
namespace mondrel::state {
class AppState;
}
namespace mondrel::settings {
struct Settings;
}
namespace mondrel::sql {
struct DbError;
}

namespace mondrel::commands {

using json::Json;
using Bytes = std::vector<uint8_t>;

// What a call carries as arguments: a JSON value (normally an object) or raw bytes.
using Body = std::variant<Json, Bytes>;

// The one answer of a call.
struct Answer {
    enum class Kind { Value, Bytes, Error };
    Kind kind = Kind::Value;
    std::string json_text;  // Value: the JSON text; Error: the sentence as a JSON string
    Bytes bytes;

    Answer() = default;
    // A failure answers as its sentence, so TRY passes an error on from a command's body.
    Answer(const Error& e);
    Answer(const sql::DbError& e);

    static Answer value(const Json& v);
    static Answer value_text(std::string json_text);
    static Answer null() { return value_text("null"); }
    static Answer raw(Bytes b);
    static Answer error(const std::string& sentence);
    // The sentence of an error answer (decoded from its JSON string).
    std::string error_text() const;
};

using Reply = std::function<void(Answer)>;

// What the back end offers the commands besides the call itself.
struct Env {
    bool state_registered = false;      // setup registered the application state
    state::AppState* state = nullptr;
    shell::Events* events = nullptr;
    shell::WindowHost* windows = nullptr;
    std::string data_dir;
    // Which late parts of the state are in place (set by the core start).
    std::function<bool()> dictation_ready = [] { return false; };
    std::function<bool()> notes_ready = [] { return false; };
    std::function<bool()> search_ready = [] { return false; };
    // Turns a settings change into its effects (hotkeys, sign-in entry, pill, tray, ...).
    std::function<void(const settings::Settings& before, const settings::Settings& after)> apply_settings;

    // Changes the settings in one write-and-save, then applies the change; the settings after it.
    settings::Settings change_settings(state::AppState& app, const std::function<void(settings::Settings&)>& change);
};

// The guard a command runs after reading its arguments.
enum class Guard : uint8_t { None, DictationCore, NotesCore, Search };
// Sync commands run where the call arrives (the main loop); Async ones on the runtime; Blocking
// ones may wait a long time (a locked keyring waits for its prompt) and run on a pool of their
// own, never on the main loop.
enum class Kind : uint8_t { Sync, Async, Blocking };

inline constexpr const char* kStillStarting = "Still starting; try again in a moment";
inline constexpr const char* kStillStartingShort = "Still starting";

class Call;
using Handler = std::function<Answer(Call&)>;

// A row of the command table: the name the pages call, how it runs, its start-up guard and its
// declared arguments.
struct CommandInfo {
    std::string_view name;
    Kind kind;
    Guard guard;
    ArgList args{};
};

// One call in progress.
class Call {
public:
    Call(const CommandInfo& info, Body body, std::string label, Env& env);

    const std::string_view name() const { return info_.name; }
    const std::string& label() const { return label_; }
    Env& env() { return env_; }
    const Body& body() const { return body_; }

    // Argument readers. Each fails with "invalid args `{key}` for command `{name}`: {detail}".
    // A command's body gets its arguments read from its declared struct (read_args below); these
    // serve the readers of that struct and bodies a test sets for itself.
    Result<Json> json_arg(const char* key);                  // any JSON value, required
    Result<std::optional<Json>> opt_json_arg(const char* key);
    Result<int64_t> i64(const char* key);
    Result<uint32_t> u32(const char* key);
    Result<uint64_t> u64(const char* key);
    Result<bool> boolean(const char* key);
    Result<double> f64(const char* key);  // any JSON number, fractions allowed
    Result<std::string> text(const char* key);
    Result<std::optional<int64_t>> opt_i64(const char* key);
    Result<std::optional<uint32_t>> opt_u32(const char* key);
    Result<std::optional<uint64_t>> opt_u64(const char* key);
    Result<std::optional<bool>> opt_bool(const char* key);
    Result<std::optional<double>> opt_f64(const char* key);  // any JSON number; missing or null: none
    Result<std::optional<std::string>> opt_text(const char* key);

    // Reads the declared arguments of S (fields.hpp) in the order of its fields. The first
    // argument that fails gives the error, exactly as its own reader words it.
    template <class S>
    Result<S> read_args() {
        S s{};
        Status st;
        std::apply([&](const auto&... f) { (void)((st = read_field(f, s)).ok() && ...); }, S::fields());
        if (!st) return std::move(st).error();
        return s;
    }

    // The start-up guard of this command; an error sentence while its part is missing.
    Status guard() const;
    // AppState, or the shell's "state not managed" sentence.
    Result<state::AppState*> state() const;

    Error arg_error(const char* key, const std::string& detail) const;

    // Whether the body handed the answer to a thread of its own (Dispatcher::blocking): the
    // dispatcher then leaves the answer to that thread.
    bool deferred() const { return deferred_; }

private:
    friend class Dispatcher;

    Result<const Json*> find(const char* key, bool required);

    Status read_arg(const char* key, Json& out);
    Status read_arg(const char* key, std::optional<Json>& out);
    Status read_arg(const char* key, int64_t& out);
    Status read_arg(const char* key, uint32_t& out);
    Status read_arg(const char* key, uint64_t& out);
    Status read_arg(const char* key, bool& out);
    Status read_arg(const char* key, double& out);
    Status read_arg(const char* key, std::string& out);
    Status read_arg(const char* key, std::optional<int64_t>& out);
    Status read_arg(const char* key, std::optional<uint32_t>& out);
    Status read_arg(const char* key, std::optional<uint64_t>& out);
    Status read_arg(const char* key, std::optional<bool>& out);
    Status read_arg(const char* key, std::optional<double>& out);
    Status read_arg(const char* key, std::optional<std::string>& out);

    // Whether a text inside a JSON argument (a string anywhere in it, or an object's key) is
    // longer than a line's limit; linear in the value, with no recursion.
    static bool holds_text_over(const Json& v, uint64_t max_bytes);
    static bool holds_text_over(const std::optional<Json>& v, uint64_t max_bytes) {
        return v && holds_text_over(*v, max_bytes);
    }
    static uint64_t text_size(const std::string& t) { return t.size(); }
    static uint64_t text_size(const std::optional<std::string>& t) { return t ? t->size() : 0; }
    // "That text is longer than {limit}; nothing was changed"
    static Error too_long(uint64_t max_bytes);

    template <class F, class S>
    Status read_field(const F& f, S& s) {
        if constexpr (std::is_same_v<typename F::ReaderType, NoReader>) {
            Status st = read_arg(f.key, s.*(f.member));
            if constexpr (F::is_text) {
                if (st && f.max_bytes && text_size(s.*(f.member)) > f.max_bytes) return too_long(f.max_bytes);
            } else if constexpr (F::is_json) {
                if (st && holds_text_over(s.*(f.member), kLineText.bytes)) return too_long(kLineText.bytes);
            }
            return st;
        } else {
            auto v = json_arg(f.key);
            if (!v) return std::move(v).error();
            if (holds_text_over(*v, kLineText.bytes)) return too_long(kLineText.bytes);
            auto r = f.read(*v);
            if (!r) return arg_error(f.key, r.error().message);
            s.*(f.member) = std::move(*r);
            return {};
        }
    }

    const CommandInfo& info_;
    Body body_;
    std::string label_;
    Env& env_;
    // Set by the dispatcher that runs the call: starts the work on a thread that answers the
    // call when it ends; the sentence to answer instead when no thread starts.
    std::function<Status(std::function<Answer()>)> defer_;
    bool deferred_ = false;
};

// The stack reserved (not committed) for the thread a command hands its blocking work to.
inline constexpr size_t kWorkStackBytes = size_t{2} << 20;

// Looks a name up: exact, byte-wise; no allocation. nullptr when unknown.
const CommandInfo* find_command(std::string_view name);
// All commands in registration order.
const std::vector<CommandInfo>& all_commands();

class Dispatcher {
public:
    explicit Dispatcher(Env& env);
    ~Dispatcher();

    // Replaces a command's body. A name the table doesn't have is a fault of the program: it
    // stops at once, saying so.
    void set_handler(std::string_view name, Handler h);

    // The body of a command with declared arguments: `body(Call&, const S&)` runs with them read
    // (an argument error answers without running it). The table's row must declare S: any other
    // struct stops the program at once, saying so.
    template <class F>
        requires(!std::is_convertible_v<F, Handler>)
    void set_handler(std::string_view name, F body) {
        using S = typename BodyArgs<decltype(&F::operator())>::type;
        bind(name, arg_specs<S>.data(), [body = std::move(body)](Call& c) -> Answer {
            auto a = c.read_args<S>();
            if (!a) return Answer(a.error());
            return body(c, *a);
        });
    }
    template <class S>
    void set_handler(std::string_view name, Answer (*body)(Call&, const S&)) {
        bind(name, arg_specs<S>.data(), [body](Call& c) -> Answer {
            auto a = c.read_args<S>();
            if (!a) return Answer(a.error());
            return body(c, *a);
        });
    }

    // The table's commands that have no body of their own yet, in table order.
    std::vector<std::string_view> without_body() const;

    // Runs a call. Returns false (and never calls `reply`) when the name is unknown; the carrier
    // then answers "Command {name} not found". Synchronous commands answer before this returns;
    // asynchronous ones answer later from the runtime.
    bool invoke(std::string_view name, Body body, const std::string& label, Reply reply);

    // Runs blocking work from an asynchronous command on a short-lived thread and waits for it.
    static Result<Json> blocking(std::function<Result<Json>()> work);

    // Hands the blocking work of `c` to a new thread (unnamed, kWorkStackBytes of stack) that
    // answers the call with the work's answer when it ends, so the command waits without holding
    // a worker of its own; the body returns what this returns. A work that ends by an exception
    // answers "channel closed"; when no thread starts, the call answers "Couldn't start the
    // work: {error}". The dispatcher owns the threads and its stop joins them. A call no
    // dispatcher runs (one a test makes) waits here for the work's answer instead.
    static Answer blocking(Call& c, std::function<Answer()> work);

    // The end of the program: takes no more asynchronous commands (a later one is answered with
    // an error) and waits up to `limit` for those running. Returns the workers still running.
    std::vector<std::string> stop(std::chrono::milliseconds limit);

    Env& env() { return env_; }

private:
    template <class M>
    struct BodyArgs;
    template <class C, class S>
    struct BodyArgs<Answer (C::*)(Call&, const S&) const> {
        using type = S;
    };
    template <class C, class S>
    struct BodyArgs<Answer (C::*)(Call&, const S&)> {
        using type = S;
    };
    // Sets the body of `name`, whose row must declare the arguments `declared` (nullptr: any).
    void bind(std::string_view name, const ArgSpec* declared, Handler h);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    Env& env_;
};

// "Command {name} not found", the name as sent (bytes not valid UTF-8 replaced).
std::string not_found_sentence(std::string_view name);

// The shared body of commands whose work is not part of this build yet.
Answer not_available(std::string_view name);

}  // namespace mondrel::commands
