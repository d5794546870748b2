#include "base/json_fields.h"

#include <limits>

namespace velmor::base {
namespace {

[[noreturn]] void wrongType(const Json& value, std::string_view key, std::string_view expected) {
  throw JsonDecodeError(
      fmt::format("cannot decode {} into \"{}\" of type {}", value.type_name(), key, expected));
}

const Json* field(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

void requireObject(const Json& value, std::string_view what) {
  if (value.is_object() || value.is_null()) return;
  throw JsonDecodeError(
      fmt::format("cannot decode {} into {}: expected an object", value.type_name(), what));
}

const Json& memberObject(const Json& object, std::string_view key, std::string_view what) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  if (it == object.end()) return kNull;
  requireObject(*it, what);
  return *it;
}

void readField(const Json& object, std::string_view key, int64_t& out) {
  const Json* v = field(object, key);
  if (v == nullptr) return;
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    out = v->get<int64_t>();
  } else if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      throw JsonDecodeError(
          fmt::format("cannot decode number {} into \"{}\": out of range for int64", u, key));
    }
    out = static_cast<int64_t>(u);
  } else if (v->is_number_float()) {
    // A fraction, an exponent or an integer too large for the parser.
    throw JsonDecodeError(
        fmt::format("cannot decode number {} into \"{}\" of type int64", v->dump(), key));
  } else {
    wrongType(*v, key, "int64");
  }
}

void readField(const Json& object, std::string_view key, bool& out) {
  const Json* v = field(object, key);
  if (v == nullptr) return;
  if (!v->is_boolean()) wrongType(*v, key, "bool");
  out = v->get<bool>();
}

void readField(const Json& object, std::string_view key, std::string& out) {
  const Json* v = field(object, key);
  if (v == nullptr) return;
  if (!v->is_string()) wrongType(*v, key, "string");
  out = v->get<std::string>();
}

}  // namespace velmor::base
