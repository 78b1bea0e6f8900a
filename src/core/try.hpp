#pragma once
// Passing a failure on in one line:
//     TRY(auto note, load_note(id));   // returns the error, else binds the value
//     TRY(out, read_count());          // or assigns it to something that exists
//     TRY_OK(save(note));              // returns the error of a failed step
// The enclosing function's return type is built from the error: a Result, a Status or a
// command's Answer. Both expand to more than one statement: use them as whole statements (not
// as the body of an unbraced `if`), one per line.
#include <utility>

#include "core/result.hpp"

#define MONDREL_TRY_JOIN2(a, b) a##b
#define MONDREL_TRY_JOIN(a, b) MONDREL_TRY_JOIN2(a, b)
#define MONDREL_TRY_TMP MONDREL_TRY_JOIN(try_result_, __LINE__)

#define TRY(decl, ...)                                               \
    auto MONDREL_TRY_TMP = (__VA_ARGS__);                            \
    if (!MONDREL_TRY_TMP) return std::move(MONDREL_TRY_TMP).error(); \
    decl = std::move(MONDREL_TRY_TMP).value()

#define TRY_OK(...)                                              \
    do {                                                         \
        auto try_status_ = (__VA_ARGS__);                        \
        if (!try_status_) return std::move(try_status_).error(); \
    } while (0)
