#pragma once
// Errors are values: an operation returns its result or a ready-to-show message.
// Result<T> is shaped like std::expected<T, std::string> so it can be swapped for it.

#include <cassert>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace velk {

struct Unexpected {
  std::string error;
};

// The failure side of a Result: `return fail("message");`. A message constant
// (a string_view) is taken as it is.
inline Unexpected fail(std::string message) { return Unexpected{std::move(message)}; }
inline Unexpected fail(std::string_view message) { return Unexpected{std::string(message)}; }
inline Unexpected fail(const char* message) { return Unexpected{std::string(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
  template <class U = T>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
           !std::is_same_v<std::remove_cvref_t<U>, Unexpected>) Result(U&& value)
      : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(Unexpected e) : v_(std::in_place_index<1>, std::move(e.error)) {}

  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const& { return std::get<1>(v_); }
  std::string&& error() && { return std::get<1>(std::move(v_)); }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, std::string> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;
  Result() = default;
  Result(Unexpected e) : error_(std::move(e.error)), ok_(false) {}

  bool has_value() const noexcept { return ok_; }
  explicit operator bool() const noexcept { return ok_; }
  void value() const { assert(ok_); }
  const std::string& error() const& { return error_; }
  std::string&& error() && { return std::move(error_); }

 private:
  std::string error_;
  bool ok_ = true;
};

// The success value of a Result<void>: `return ok();`.
inline Result<void> ok() { return {}; }

}  // namespace velk
