#pragma once
// The building blocks of every settings section: a JSON text writer (pretty or compact), one
// codec per value kind, and the declared field table of a record (`Record<R>`: key, kind,
// default). A section declares its table once; the same table reads it from settings.json or
// from the front end's save request and writes it for both.
//
// Reading rules, shared by every record:
//  - an object is read member by member in byte order of the keys; unknown keys are ignored;
//    a missing key keeps the record's default; the first malformed value fails the whole;
//  - a record may also be an array of its values in field order (a shorter one leaves the rest
//    at their defaults, a longer one fails); a record without defaults needs every value;
//  - a choice is its name as a string, or an object with the name as its only key and null;
//  - null is only for optional values.
#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "settings/settings.hpp"

namespace mondrel::settings {

using Json = json::Json;

// Streams JSON text. indent < 0: compact; otherwise each member and element on its own line,
// indented by `indent` spaces per level, empty containers as "{}" and "[]", no final line feed.
class Writer {
public:
    explicit Writer(int indent = -1) : indent_(indent) {}
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view k);
    void null_value();
    void bool_value(bool v);
    void uint_value(uint64_t v);
    void int_value(int64_t v);
    void f32_value(float v);   // shortest form at single precision; null when not finite
    void f64_value(double v);  // shortest form; null when not finite
    void string_value(std::string_view v);
    // A JSON value as it is (byte order of keys, shortest doubles).
    void json_value(const Json& v);
    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();
    void newline(size_t depth);
    std::string out_;
    int indent_;
    struct Level {
        bool object;
        size_t count;
    };
    std::vector<Level> stack_;
    bool after_key_ = false;
};

// The fixed pieces of reading errors. Found values are named by json::describe().
namespace msg {
Error invalid_type(const Json& found, std::string_view expected);
Error invalid_value(const Json& found, std::string_view expected);
Error missing_field(std::string_view key);
// "unknown variant `x`, expected `a` or `b`" / "expected one of `a`, `b`, `c`"
Error unknown_variant(std::string_view given, const std::vector<std::string_view>& names);
Error single_key_map();                      // a choice as an object without exactly one key
Error too_long(size_t len);                  // "invalid length N, expected fewer elements in array"
Error too_short(size_t len, std::string_view expected);  // "invalid length N, expected <expected>"
}  // namespace msg

// Codec<T>: `static Result<T> read(const Json&)` and `static void write(Writer&, const T&)`.
template <class T>
struct Codec;

template <>
struct Codec<std::string> {
    static Result<std::string> read(const Json& v) { return json::expect_string(v); }
    static void write(Writer& w, const std::string& v) { w.string_value(v); }
};
template <>
struct Codec<bool> {
    static Result<bool> read(const Json& v) { return json::expect_bool(v); }
    static void write(Writer& w, bool v) { w.bool_value(v); }
};
template <>
struct Codec<uint32_t> {
    static Result<uint32_t> read(const Json& v) { return json::expect_unsigned<uint32_t>(v, "u32"); }
    static void write(Writer& w, uint32_t v) { w.uint_value(v); }
};
template <>
struct Codec<uint64_t> {
    static Result<uint64_t> read(const Json& v) { return json::expect_unsigned<uint64_t>(v, "u64"); }
    static void write(Writer& w, uint64_t v) { w.uint_value(v); }
};
template <>
struct Codec<int32_t> {
    static Result<int32_t> read(const Json& v) { return json::expect_signed<int32_t>(v, "i32"); }
    static void write(Writer& w, int32_t v) { w.int_value(v); }
};
template <>
struct Codec<int64_t> {
    static Result<int64_t> read(const Json& v) { return json::expect_signed<int64_t>(v, "i64"); }
    static void write(Writer& w, int64_t v) { w.int_value(v); }
};
template <>
struct Codec<float> {
    // Integers are taken too; a finite number beyond the f32 range is refused.
    static Result<float> read(const Json& v) { return json::expect_f32(v); }
    static void write(Writer& w, float v) { w.f32_value(v); }
};
template <>
struct Codec<double> {
    static Result<double> read(const Json& v) { return json::expect_f64(v); }
    static void write(Writer& w, double v) { w.f64_value(v); }
};

// Optional values: null means none.
template <class T>
struct Codec<std::optional<T>> {
    static Result<std::optional<T>> read(const Json& v) {
        if (v.is_null()) return std::optional<T>();
        auto r = Codec<T>::read(v);
        if (!r) return std::move(r).error();
        return std::optional<T>(std::move(*r));
    }
    static void write(Writer& w, const std::optional<T>& v) {
        if (v) Codec<T>::write(w, *v);
        else w.null_value();
    }
};

// Lists: one failing entry fails the list.
template <class T>
struct Codec<std::vector<T>> {
    static Result<std::vector<T>> read(const Json& v) {
        if (!v.is_array()) return msg::invalid_type(v, "a sequence");
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& e : v) {
            auto r = Codec<T>::read(e);
            if (!r) return std::move(r).error();
            out.push_back(std::move(*r));
        }
        return out;
    }
    static void write(Writer& w, const std::vector<T>& v) {
        w.begin_array();
        for (const auto& e : v) Codec<T>::write(w, e);
        w.end_array();
    }
};

// Maps with free text keys, kept and written in byte order of the keys.
template <class T>
struct Codec<std::map<std::string, T>> {
    static Result<std::map<std::string, T>> read(const Json& v) {
        if (!v.is_object()) return msg::invalid_type(v, "a map");
        std::map<std::string, T> out;
        for (auto it = v.begin(); it != v.end(); ++it) {
            auto r = Codec<T>::read(it.value());
            if (!r) return std::move(r).error();
            out.emplace(it.key(), std::move(*r));
        }
        return out;
    }
    static void write(Writer& w, const std::map<std::string, T>& v) {
        w.begin_object();
        for (const auto& [k, e] : v) {
            w.key(k);
            Codec<T>::write(w, e);
        }
        w.end_object();
    }
};

// Fixed-size arrays ("an array of length 2").
template <class T, size_t N>
struct Codec<std::array<T, N>> {
    static std::string expected() { return "an array of length " + std::to_string(N); }
    static Result<std::array<T, N>> read(const Json& v) {
        if (!v.is_array()) return msg::invalid_type(v, expected());
        std::array<T, N> out{};
        for (size_t i = 0; i < N; ++i) {
            if (i >= v.size()) return msg::too_short(i, expected());
            auto r = Codec<T>::read(v[i]);
            if (!r) return std::move(r).error();
            out[i] = std::move(*r);
        }
        if (v.size() > N) return msg::too_long(v.size());
        return out;
    }
    static void write(Writer& w, const std::array<T, N>& v) {
        w.begin_array();
        for (const auto& e : v) Codec<T>::write(w, e);
        w.end_array();
    }
};

// Choices: specialise ChoiceNames<E> with `static constexpr std::array names` in the order of
// the choice's table (the order error texts list them); E's values are 0, 1, 2, ... in that order.
template <class E>
struct ChoiceNames;

template <class E>
concept IsChoice = std::is_enum_v<E> && requires { ChoiceNames<E>::names; };

template <IsChoice E>
std::string_view choice_name(E e) {
    return ChoiceNames<E>::names[static_cast<size_t>(e)];
}

template <IsChoice E>
struct Codec<E> {
    static std::vector<std::string_view> names() {
        return {ChoiceNames<E>::names.begin(), ChoiceNames<E>::names.end()};
    }
    static Result<E> by_name(const std::string& given) {
        const auto& n = ChoiceNames<E>::names;
        for (size_t i = 0; i < n.size(); ++i)
            if (given == n[i]) return static_cast<E>(i);
        return msg::unknown_variant(given, names());
    }
    static Result<E> read(const Json& v) {
        if (v.is_string()) return by_name(v.get_ref<const std::string&>());
        if (v.is_object()) {
            if (v.size() != 1) return msg::single_key_map();
            auto it = v.begin();
            auto r = by_name(it.key());
            if (!r) return r;
            if (!it.value().is_null()) return msg::invalid_type(it.value(), "unit");
            return r;
        }
        return msg::invalid_type(v, "string or map");
    }
    static void write(Writer& w, E e) { w.string_value(choice_name(e)); }
};

template <>
struct ChoiceNames<HandsFreeMode> {
    static constexpr std::array<const char*, 3> names = {"off", "key", "tap"};
};
template <>
struct ChoiceNames<InsertMethod> {
    static constexpr std::array<const char*, 2> names = {"paste", "type"};
};
template <>
struct ChoiceNames<PasteKeys> {
    static constexpr std::array<const char*, 2> names = {"ctrl_v", "shift_insert"};
};
template <>
struct ChoiceNames<EnhanceStyle> {
    static constexpr std::array<const char*, 2> names = {"light", "formal"};
};
template <>
struct ChoiceNames<SpotSide> {
    static constexpr std::array<const char*, 2> names = {"left", "right"};
};

template <>
struct ChoiceNames<UpdateChannel> {
    static constexpr std::array<const char*, 2> names = {"dev", "stable"};
};
template <>
struct ChoiceNames<HomeRange> {
    static constexpr std::array<const char*, 3> names = {"7d", "30d", "all"};
};
template <>
struct ChoiceNames<PillPosition> {
    static constexpr std::array<const char*, 2> names = {"bottom", "top"};
};

// A JSON text read strictly: a key given twice in one object fails with "duplicate field `k`".
Result<Json> parse_strict_fields(std::string_view text);

// One declared field of a record: its key, how its value is read into the record and written.
template <class R>
struct Field {
    std::string_view key;
    std::function<Status(R&, const Json&)> read;
    std::function<void(Writer&, const R&)> write;
};

// A field stored in member `m`, read and written by Codec<T> (or the codec given as C).
template <class R, class T, class C = Codec<T>>
Field<R> field(std::string_view key, T R::*m) {
    return Field<R>{
        key,
        [m](R& r, const Json& v) -> Status {
            auto x = C::read(v);
            if (!x) return std::move(x).error();
            r.*m = std::move(*x);
            return {};
        },
        [m](Writer& w, const R& r) { C::write(w, r.*m); },
    };
}

// The declared table of a record: written in field order; read as described at the top.
template <class R>
struct Record {
    std::string_view type_name;  // errors name it "struct <type_name>"
    std::vector<Field<R>> fields;
    // The value reading starts from: a missing key keeps what it holds.
    std::function<R()> base = [] { return R{}; };
    // A record without defaults: every key must be present (missing-field message).
    bool all_required = false;
    // Whether the record may also be written as an array of its values.
    bool array_form = true;

    const Field<R>* find(std::string_view key) const {
        for (const auto& f : fields)
            if (f.key == key) return &f;
        return nullptr;
    }
};

template <class R>
concept IsRecord = requires {
    { R::record() } -> std::same_as<const Record<R>&>;
};

template <class R>
Result<R> read_record(const Record<R>& def, const Json& v) {
    R r = def.base();
    const std::string struct_name = "struct " + std::string(def.type_name);
    if (v.is_object()) {
        std::vector<bool> seen(def.fields.size(), false);
        for (auto it = v.begin(); it != v.end(); ++it) {  // byte order of the keys
            const Field<R>* f = def.find(it.key());
            if (!f) continue;
            Status s = f->read(r, it.value());
            if (!s) return std::move(s).error();
            seen[static_cast<size_t>(f - def.fields.data())] = true;
        }
        if (def.all_required)
            for (size_t i = 0; i < def.fields.size(); ++i)
                if (!seen[i]) return msg::missing_field(def.fields[i].key);
        return r;
    }
    if (v.is_array() && def.array_form) {
        const size_t n = def.fields.size();
        for (size_t i = 0; i < n && i < v.size(); ++i) {
            Status s = def.fields[i].read(r, v[i]);
            if (!s) return std::move(s).error();
        }
        if (def.all_required && v.size() < n)
            return msg::too_short(v.size(), struct_name + " with " + std::to_string(n) + " elements");
        if (v.size() > n) return msg::too_long(v.size());
        return r;
    }
    return msg::invalid_type(v, struct_name);
}

template <class R>
void write_record(const Record<R>& def, Writer& w, const R& r) {
    w.begin_object();
    for (const auto& f : def.fields) {
        w.key(f.key);
        f.write(w, r);
    }
    w.end_object();
}

template <IsRecord R>
struct Codec<R> {
    static Result<R> read(const Json& v) { return read_record(R::record(), v); }
    static void write(Writer& w, const R& r) { write_record(R::record(), w, r); }
};

// Reading and writing one record or value on its own: the front end's save request, a provider
// test's unsaved draft, the settings import.
template <class T>
Result<T> deserialize(const Json& v) {
    return Codec<T>::read(v);
}
template <class T>
std::string to_json(const T& v, int indent = -1) {
    Writer w(indent);
    Codec<T>::write(w, v);
    return w.take();
}

// One record or value from a command's JSON text: a key given twice in one object fails with
// "duplicate field `k`", then the reading rules above.
template <class T>
Result<T> deserialize_text(std::string_view text) {
    auto tree = parse_strict_fields(text);
    if (!tree) return std::move(tree).error();
    return Codec<T>::read(*tree);
}

// The "providers" map and the "custom" list of the speech and llm sections.
inline Result<Providers> read_providers(const Json& v) { return Codec<Providers>::read(v); }
inline void providers_to_json(Writer& w, const Providers& p) { Codec<Providers>::write(w, p); }
inline Result<std::vector<CustomProvider>> read_custom_list(const Json& v) {
    return Codec<std::vector<CustomProvider>>::read(v);
}
inline void custom_list_to_json(Writer& w, const std::vector<CustomProvider>& l) {
    Codec<std::vector<CustomProvider>>::write(w, l);
}

}  // namespace mondrel::settings
