// Error values and results. Nothing in the project throws across a layer boundary:
// operations return Result<T>, and an Error keeps the chain of causes it wraps so that a
// caller can ask what is inside ("is there an HTTP status error, with which status?").
#pragma once

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace velmor::base {

// An error kind is identified by the address of one constant, so every layer can declare
// its own kinds (the way sentinel errors are compared) without a central list:
//   inline constexpr ErrorKind kErrDataNotCached{"data not cached"};
struct ErrorKind {
  std::string_view name;
};

inline constexpr ErrorKind kErrGeneric{"error"};
// Kinds that base/ itself produces.
inline constexpr ErrorKind kErrNotFound{"not found"};      // a missing file or folder
inline constexpr ErrorKind kErrTimeout{"timeout"};         // a time limit ran out
inline constexpr ErrorKind kErrHttpStatus{"http status"};  // code() holds the status
// The file system has no room for what was to be written: the system's ENOSPC or EDQUOT
// (code() holds it), or a check that found too little free space before writing (code() 0;
// its text is then the one shown to the player, see base/disk_space.h).
inline constexpr ErrorKind kErrNoSpace{"no space"};

class Error {
 public:
  explicit Error(std::string text, const ErrorKind& kind = kErrGeneric, int code = 0)
      : text_(std::move(text)), kind_(&kind), code_(code) {}

  // The full text, causes included ("prefix: cause text").
  const std::string& message() const { return text_; }
  const ErrorKind& kind() const { return *kind_; }
  // A number that belongs to the kind, such as the HTTP status.
  int code() const { return code_; }
  const Error* cause() const { return cause_.get(); }

  // The first error of the chain (this one included) of the given kind, or null.
  const Error* find(const ErrorKind& kind) const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->kind_ == &kind) return e;
    }
    return nullptr;
  }
  bool is(const ErrorKind& kind) const { return find(kind) != nullptr; }

  // A new error "prefix: <cause text>" whose chain holds the cause.
  friend Error wrap(std::string_view prefix, Error cause, const ErrorKind& kind);

 private:
  std::string text_;
  const ErrorKind* kind_;
  int code_ = 0;
  std::shared_ptr<const Error> cause_;
};

inline Error wrap(std::string_view prefix, Error cause, const ErrorKind& kind = kErrGeneric) {
  Error e(std::string(prefix) + ": " + cause.message(), kind);
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

// A value or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}      // NOLINT: implicit
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Success, or an error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

// A value that is always usable, together with the error met while producing it (an
// operation that falls back to defaults yet reports why).
template <class T>
struct WithError {
  T value;
  std::optional<Error> error;
};

}  // namespace velmor::base

template <>
struct fmt::formatter<velmor::base::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const velmor::base::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
