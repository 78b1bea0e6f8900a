#pragma once
// A command's arguments declared once: a plain struct whose static `fields()` lists each argument
// as a field (its camelCase key, the member it is read into, its JSON type). The dispatcher reads a
// call's arguments into the struct from this list, the command table carries it, and the list the
// front end's client takes its argument keys from is printed from it.
//
//     struct NotesRename {
//         int64_t id;
//         std::string title;
//         static constexpr auto fields() {
//             return std::tuple{field("id", &NotesRename::id), field("title", &NotesRename::title)};
//         }
//     };
//
// The member's type gives the JSON type and the reader (std::optional<...>: the key may be left
// out or null). A Json member takes any value; its field names the type the pages send. A field
// may also name a reader of its own (`Result<T>(const Json&)`), whose failure is worded as an
// argument error of that key.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>

#include "core/json.hpp"
#include "core/result.hpp"

namespace mondrel::commands {

// The JSON type of an argument as the pages send it.
enum class ArgType : uint8_t { Integer, Number, Boolean, String, Array, Object, Any };

constexpr const char* type_name(ArgType t) {
    switch (t) {
        case ArgType::Integer: return "integer";
        case ArgType::Number: return "number";
        case ArgType::Boolean: return "boolean";
        case ArgType::String: return "string";
        case ArgType::Array: return "array";
        case ArgType::Object: return "object";
        case ArgType::Any: return "any";
    }
    return "any";
}

// The most a text argument may hold, in bytes, by kind. Generous: no real use comes near, but a
// text of many megabytes never reaches a note, the settings or a database.
struct TextLimit {
    uint64_t bytes;
};
// Names, tags, titles, keys, paths, links and single lines (a transcript line, a typed note).
inline constexpr TextLimit kLineText{64ull << 10};
// A pasted dictionary: the dictionary file's own limit.
inline constexpr TextLimit kListText{16ull << 20};
// A whole HTML document of a note built by the pages (images included).
inline constexpr TextLimit kDocumentText{64ull << 20};

// One declared argument, without its struct: what the table and the printed list carry.
struct ArgSpec {
    const char* key;
    ArgType type;
    bool required;
    uint64_t max_bytes;  // a text's limit; 0 for other types
};

// The arguments of one command: its fields, or not declared yet (a command without a body whose
// arguments are not settled).
struct ArgList {
    std::span<const ArgSpec> fields{};
    bool declared = true;
};

inline constexpr ArgList kNotDeclared{{}, false};

namespace detail {
template <class T>
struct Optional : std::false_type {
    using type = T;
};
template <class T>
struct Optional<std::optional<T>> : std::true_type {
    using type = T;
};

template <class T>
constexpr ArgType json_type_of() {
    if constexpr (std::is_same_v<T, bool>) return ArgType::Boolean;
    else if constexpr (std::is_integral_v<T>) return ArgType::Integer;
    else if constexpr (std::is_floating_point_v<T>) return ArgType::Number;
    else if constexpr (std::is_same_v<T, std::string>) return ArgType::String;
    else return ArgType::Any;
}
}  // namespace detail

// No reader of its own: the member's type picks the reader.
struct NoReader {};

template <class S, class M, class Reader = NoReader>
struct Field {
    using Struct = S;
    using Member = M;
    using ReaderType = Reader;
    const char* key;
    M S::*member;
    ArgType type;
    uint64_t max_bytes = 0;
    Reader read{};

    static constexpr bool required = !detail::Optional<M>::value;
    static constexpr bool is_text = std::is_same_v<typename detail::Optional<M>::type, std::string>;
    // A JSON value: every text inside it holds at most a line's limit.
    static constexpr bool is_json = std::is_same_v<typename detail::Optional<M>::type, json::Json>;
    constexpr ArgSpec spec() const { return {key, type, required, max_bytes}; }
};

// A field read by its member's type; a text holds at most a line's limit.
template <class S, class M>
constexpr Field<S, M> field(const char* key, M S::*member) {
    using T = typename detail::Optional<M>::type;
    return {key, member, detail::json_type_of<T>(), std::is_same_v<T, std::string> ? kLineText.bytes : 0};
}
// A text field with a limit of another kind.
template <class S, class M>
constexpr Field<S, M> field(const char* key, M S::*member, TextLimit limit) {
    static_assert(std::is_same_v<typename detail::Optional<M>::type, std::string>, "a limit is for a text");
    return {key, member, ArgType::String, limit.bytes};
}
// A field of any JSON value (a Json member), declared with the type the pages send.
template <class S, class M>
constexpr Field<S, M> field(const char* key, M S::*member, ArgType type) {
    return {key, member, type};
}
// A field read by a reader of its own from the JSON value.
template <class S, class M, class T>
constexpr Field<S, M, Result<T> (*)(const json::Json&)> field(const char* key, M S::*member, ArgType type,
                                                            Result<T> (*read)(const json::Json&)) {
    return {key, member, type, 0, read};
}

// The declared fields of S without their members, one array per struct.
template <class S>
inline constexpr auto arg_specs = std::apply(
    [](const auto&... f) { return std::array<ArgSpec, sizeof...(f)>{f.spec()...}; }, S::fields());

// The table's entry for a command whose arguments are S.
template <class S>
constexpr ArgList takes() {
    static_assert(std::tuple_size_v<decltype(S::fields())> > 0, "a command without arguments takes no struct");
    return ArgList{std::span<const ArgSpec>(arg_specs<S>), true};
}

}  // namespace mondrel::commands
