// Error values and the Result<T> type that every core operation returns.
//
// The interface follows std::expected (has_value, value, error, operator*, ->), written
// here because neither GCC 12 nor clang-16 with libstdc++ offer a usable <expected>.
#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace core {

// What kind of failure an error is. Wrapping keeps the kind of the inner error, so a
// sentinel such as codex_running is recognised through any number of wraps.
enum class ErrorKind {
  none,
  not_found,
  exists,
  io,
  invalid,
  canceled,
  codex_running,
  wrong_app,
  busy,           // another import or undo holds the store or the target
  name_too_long,  // a name or a path longer than the system allows
  denied,         // the system refused access (permissions)
  read_only,      // the file system is mounted read-only
  no_space,       // the disk or the user's quota is full
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::io)
      : message_(std::move(message)), kind_(kind) {}

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  bool is(ErrorKind k) const { return kind_ == k; }

  // before + inner message + after, keeping the inner kind ("%s: %w" and the like).
  static Error wrap(std::string_view before, const Error& inner, std::string_view after = "") {
    return Error(std::string(before) + inner.message_ + std::string(after), inner.kind_);
  }

  // The error of a failed system call: "op path: strerror", kind from errno.
  static Error fromErrno(const std::string& op, const std::string& path, int err);

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::none;
};

template <class E>
struct Unexpected {
  E error;
};

inline Unexpected<Error> unexpected(Error e) { return {std::move(e)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit like expected
  Result(Unexpected<Error> u) : v_(std::in_place_index<1>, std::move(u.error)) {}  // NOLINT

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & {
    assert(has_value());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(has_value());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(v_));
  }
  const Error& error() const {
    assert(!has_value());
    return std::get<1>(v_);
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Unexpected<Error> u) : err_(std::move(u.error)), ok_(false) {}  // NOLINT

  bool has_value() const { return ok_; }
  explicit operator bool() const { return ok_; }
  void value() const { assert(ok_); }
  const Error& error() const {
    assert(!ok_);
    return err_;
  }

 private:
  Error err_;
  bool ok_ = true;
};

using Status = Result<void>;

}  // namespace core
