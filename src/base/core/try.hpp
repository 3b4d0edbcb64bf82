#pragma once
// Early return of a failed Result, in one line.
//
//   PQ_TRY(auto path, api::api_path(kCollection, id));        // in a function
//   PQ_CO_TRY(auto list, co_await fetch_list(ctx));            // in a coroutine
//   PQ_TRY_STATUS(write_file(path, text));                     // a Status, no value
//   PQ_CO_TRY_STATUS(co_await store(ctx));
//   PQ_TRY_WITH(auto text, read_file(path),                    // the error reworded
//               [&](std::string e) { return fmt::format("Failed to read {}: {}", name, e); });
//   PQ_TRY_WITH(auto row, st.step(), with_prefix("Failed to read: "));
//
// The declaration form keeps co_await inside the expression legal and leaves
// the value as an ordinary local. The enclosing function's Result must accept
// the error (the same type, or one its error type is built from).
#include <string>
#include <utility>

#include "core/result.hpp"

namespace pq {

// The usual reword: a text error with `prefix` in front.
inline auto with_prefix(std::string prefix) {
  return [prefix = std::move(prefix)](std::string e) { return prefix + e; };
}

}  // namespace pq

#define PQ_TRY_CAT2_(a, b) a##b
#define PQ_TRY_CAT_(a, b) PQ_TRY_CAT2_(a, b)
#define PQ_TRY_TEMP_ PQ_TRY_CAT_(pq_try_result_, __LINE__)

#define PQ_TRY_IMPL_(ret, temp, decl, expr)                    \
  auto temp = (expr);                                          \
  if (!temp.ok()) ret ::pq::make_err(std::move(temp).error()); \
  decl = std::move(temp).value()

#define PQ_TRY_WITH_IMPL_(ret, temp, decl, expr, reword)                 \
  auto temp = (expr);                                                    \
  if (!temp.ok()) ret ::pq::make_err((reword)(std::move(temp).error())); \
  decl = std::move(temp).value()

// Declares `decl` from the value of the Result `expr`, or returns its error.
#define PQ_TRY(decl, expr) PQ_TRY_IMPL_(return, PQ_TRY_TEMP_, decl, expr)
// The same inside a coroutine (co_return).
#define PQ_CO_TRY(decl, expr) PQ_TRY_IMPL_(co_return, PQ_TRY_TEMP_, decl, expr)
// With the error passed through `reword` (error -> error) on its way out.
#define PQ_TRY_WITH(decl, expr, reword) PQ_TRY_WITH_IMPL_(return, PQ_TRY_TEMP_, decl, expr, reword)
#define PQ_CO_TRY_WITH(decl, expr, reword) PQ_TRY_WITH_IMPL_(co_return, PQ_TRY_TEMP_, decl, expr, reword)

// Returns the error of a failed Status (or any Result whose value is unused).
#define PQ_CO_TRY_STATUS(expr)                                                             \
  do {                                                                                     \
    auto pq_try_status_ = (expr);                                                          \
    if (!pq_try_status_.ok()) co_return ::pq::make_err(std::move(pq_try_status_).error()); \
  } while (0)
