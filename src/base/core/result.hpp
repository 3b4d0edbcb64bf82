#pragma once
// Errors are values. A Result holds either a value or an error; command errors
// are plain texts, so the default error type is std::string.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace pq {

template <class E>
struct Err {
  E error;
};

inline Err<std::string> err(std::string text) { return Err<std::string>{std::move(text)}; }

template <class E>
Err<std::decay_t<E>> make_err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  template <class E2, class = std::enable_if_t<std::is_constructible_v<E, E2>>>
  Result(Err<E2> e) : v_(std::in_place_index<1>, std::move(e.error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  // By value on rvalues, so `for (auto& x : f().value())` cannot dangle.
  T value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& { return std::get<1>(v_); }
  E error() && { return std::get<1>(std::move(v_)); }

  T value_or(T other) const& { return ok() ? value() : std::move(other); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class E2, class = std::enable_if_t<std::is_constructible_v<E, E2>>>
  Result(Err<E2> e) : failed_(true), e_(std::move(e.error)) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const& { return e_; }
  E error() && { return std::move(e_); }

 private:
  bool failed_ = false;
  E e_{};
};

using Status = Result<void>;

}  // namespace pq

// Returns the error of EXPR from the enclosing function when it failed.
#define PQ_TRY_STATUS(expr)                                                             \
  do {                                                                                  \
    auto pq_try_result_ = (expr);                                                       \
    if (!pq_try_result_.ok()) return ::pq::make_err(std::move(pq_try_result_).error()); \
  } while (0)
