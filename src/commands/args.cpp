// Reading a command's arguments into a struct, and failures turned into answers.
#include "commands/dispatcher.hpp"
#include "core/sqlite.hpp"
#include "core/try.hpp"

namespace mondrel::commands {

Answer::Answer(const Error& e) : Answer(error(e.message)) {}
Answer::Answer(const sql::DbError& e) : Answer(error(e.message)) {}

Error Call::too_long(uint64_t max_bytes) {
    const std::string limit = max_bytes >= (1ull << 20) ? std::to_string(max_bytes >> 20) + " MiB"
                                                         : std::to_string(max_bytes >> 10) + " KiB";
    return Error("That text is longer than " + limit + "; nothing was changed");
}

bool Call::holds_text_over(const Json& v, uint64_t max_bytes) {
    std::vector<const Json*> todo{&v};
    while (!todo.empty()) {
        const Json* j = todo.back();
        todo.pop_back();
        if (j->is_string()) {
            if (j->get_ref<const std::string&>().size() > max_bytes) return true;
        } else if (j->is_object()) {
            for (auto it = j->begin(); it != j->end(); ++it) {
                if (it.key().size() > max_bytes) return true;
                todo.push_back(&it.value());
            }
        } else if (j->is_array()) {
            for (const auto& e : *j) todo.push_back(&e);
        }
    }
    return false;
}

namespace {
template <class T>
Status store(Result<T> r, T& out) {
    TRY(out, std::move(r));
    return {};
}
}  // namespace

Status Call::read_arg(const char* key, Json& out) { return store(json_arg(key), out); }
Status Call::read_arg(const char* key, std::optional<Json>& out) { return store(opt_json_arg(key), out); }
Status Call::read_arg(const char* key, int64_t& out) { return store(i64(key), out); }
Status Call::read_arg(const char* key, uint32_t& out) { return store(u32(key), out); }
Status Call::read_arg(const char* key, uint64_t& out) { return store(u64(key), out); }
Status Call::read_arg(const char* key, bool& out) { return store(boolean(key), out); }
Status Call::read_arg(const char* key, double& out) { return store(f64(key), out); }
Status Call::read_arg(const char* key, std::string& out) { return store(text(key), out); }
Status Call::read_arg(const char* key, std::optional<int64_t>& out) { return store(opt_i64(key), out); }
Status Call::read_arg(const char* key, std::optional<uint32_t>& out) { return store(opt_u32(key), out); }
Status Call::read_arg(const char* key, std::optional<uint64_t>& out) { return store(opt_u64(key), out); }
Status Call::read_arg(const char* key, std::optional<bool>& out) { return store(opt_bool(key), out); }
Status Call::read_arg(const char* key, std::optional<double>& out) { return store(opt_f64(key), out); }
Status Call::read_arg(const char* key, std::optional<std::string>& out) { return store(opt_text(key), out); }

}  // namespace mondrel::commands
