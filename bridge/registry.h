// Operation name → handler. A handler takes the positional JSON arguments of one call
// and answers the JSON result or an error text; the registry never lets a bad call reach
// backend code: an unknown name, a wrong argument count or a wrong argument type fails
// before the operation runs.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace velmor::bridge {

using base::Json;

class Registry {
 public:
  using Handler = std::function<base::Result<Json>(const Json& args)>;

  void add(std::string name, Handler handler);

  // Binds obj->method under `name`, decoding the arguments by the method's parameter
  // types and encoding its result.
  template <class Obj, class R, class... A>
  void bind(std::string name, Obj* obj, R (Obj::*method)(A...));

  // Runs the call on the calling thread. Errors of the operation itself come back with
  // their own text; refused calls name the operation.
  base::Result<Json> call(std::string_view name, const Json& args) const;

  bool has(std::string_view name) const { return handlers_.find(name) != handlers_.end(); }
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
};

namespace detail {

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<base::Result<T>> : std::true_type {};
template <class T>
struct IsWithError : std::false_type {};
template <class T>
struct IsWithError<base::WithError<T>> : std::true_type {};

template <class T>
base::Result<T> decodeArg(const Json& arg, size_t index) {
  auto fail = [index](std::string_view expected) {
    return base::Error(fmt::format("argument {} must be {}", index + 1, expected));
  };
  if constexpr (std::is_same_v<T, Json>) {
    return arg;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!arg.is_string()) return fail("a string");
    return arg.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!arg.is_boolean()) return fail("a boolean");
    return arg.get<bool>();
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    // An enumeration travels as its number; no value is ever truncated or wrapped.
    using N = typename std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>,
                                          std::type_identity<T>>::type;
    if (!arg.is_number_integer()) return fail("an integer");
    const bool fits = arg.is_number_unsigned() ? std::in_range<N>(arg.get<uint64_t>())
                                               : std::in_range<N>(arg.get<int64_t>());
    if (!fits) return fail("an integer in range");
    return static_cast<T>(arg.get<N>());
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!arg.is_number()) return fail("a number");
    return arg.get<T>();
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    if (!arg.is_array()) return fail("a list of strings");
    std::vector<std::string> out;
    for (const auto& item : arg) {
      if (!item.is_string()) return fail("a list of strings");
      out.push_back(item.get<std::string>());
    }
    return out;
  } else {
    try {
      return arg.get<T>();
    } catch (const Json::exception& e) {
      return base::Error(fmt::format("argument {}: {}", index + 1, e.what()));
    }
  }
}

template <class R>
Json encodeValue(R&& value) {
  if constexpr (std::is_same_v<std::decay_t<R>, Json>) {
    return std::forward<R>(value);
  } else {
    return Json(std::forward<R>(value));
  }
}

template <class R>
base::Result<Json> encodeResult(R&& result) {
  using T = std::decay_t<R>;
  if constexpr (IsResult<T>::value) {
    if (!result.ok()) return result.error();
    if constexpr (std::is_same_v<T, base::Status>) {
      return Json(nullptr);
    } else {
      return encodeValue(std::move(result).value());
    }
  } else if constexpr (IsWithError<T>::value) {
    if (result.error) return *result.error;
    return encodeValue(std::move(result.value));
  } else {
    return encodeValue(std::forward<R>(result));
  }
}

template <class Obj, class R, class... A, size_t... I>
base::Result<Json> invoke(Obj* obj, R (Obj::*method)(A...), const Json& args,
                          std::index_sequence<I...>, const std::string& label) {
  std::tuple<base::Result<std::decay_t<A>>...> decoded{decodeArg<std::decay_t<A>>(args[I], I)...};
  base::Error* firstError = nullptr;
  (([&] {
     auto& d = std::get<I>(decoded);
     if (!d.ok() && firstError == nullptr) firstError = const_cast<base::Error*>(&d.error());
   }()),
   ...);
  if (firstError != nullptr) return base::Error(label + ": " + firstError->message());
  if constexpr (std::is_void_v<R>) {
    (obj->*method)(std::move(std::get<I>(decoded).value())...);
    return Json(nullptr);
  } else {
    return encodeResult((obj->*method)(std::move(std::get<I>(decoded).value())...));
  }
}

}  // namespace detail

template <class Obj, class R, class... A>
void Registry::bind(std::string name, Obj* obj, R (Obj::*method)(A...)) {
  std::string label = name;
  add(std::move(name), [obj, method, label](const Json& args) -> base::Result<Json> {
    if (!args.is_array()) return base::Error(label + ": arguments must be a list");
    if (args.size() != sizeof...(A)) {
      return base::Error(
          fmt::format("{}: expected {} argument(s), got {}", label, sizeof...(A), args.size()));
    }
    return detail::invoke(obj, method, args, std::index_sequence_for<A...>{}, label);
  });
}

}  // namespace velmor::bridge
