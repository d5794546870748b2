/*
 * Reads typed fields out of JSON values and reports a wrong type or range as a JsonDecodeError.
 * The error carries the field's name apart from the words around it, so that within can put an
 * enclosing object's name in front as the failure passes outward. A reader writes its output only
 * after its checks, so a failure leaves the old value.
 */
#include "base/json_fields.h"

#include <limits>

namespace velmor::base {
namespace {

[[noreturn]] void wrongType(const Json& value, std::string_view key, std::string_view expected) {
  throw JsonDecodeError(fmt::format("cannot decode {} into \"", value.type_name()),
                        std::string(key), fmt::format("\" of type {}", expected));
}

// Not an object, no such key and null all give nullptr, which the readers take as nothing to do.
const Json* field(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string notAnObject(const Json& value) {
  return fmt::format("cannot decode {} into ", value.type_name());
}

}  // namespace

// The base class is built before the members, so the message is joined while the three strings are
// still whole; the moves come after.
JsonDecodeError::JsonDecodeError(std::string before, std::string field, std::string after)
    : exception(399, (before + field + after).c_str()),
      before_(std::move(before)),
      field_(std::move(field)),
      after_(std::move(after)) {}

JsonDecodeError JsonDecodeError::within(std::string_view parent) const {
  if (field_.empty()) return *this;
  // Example: "width" becomes "resolution.width" in the inner object and "config.resolution.width"
  // in the outer one.
  return JsonDecodeError(before_, fmt::format("{}.{}", parent, field_), after_);
}

void requireObject(const Json& value, std::string_view what) {
  if (value.is_object() || value.is_null()) return;
  // A record's description, not a field: it takes no path.
  throw JsonDecodeError(notAnObject(value) + std::string(what) + ": expected an object");
}

const Json& memberObject(const Json& object, std::string_view key, std::string_view what) {
  // Static, because callers get a reference; a found member instead refers into object, which must
  // outlive it.
  static const Json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  if (it == object.end()) return kNull;
  if (!it->is_object() && !it->is_null()) {
    throw JsonDecodeError(notAnObject(*it), std::string(what), ": expected an object");
  }
  return *it;
}

void readField(const Json& object, std::string_view key, int64_t& out) {
  const Json* v = field(object, key);
  if (v == nullptr) return;
  // is_number_integer is also true for unsigned values, hence the second test. Without it
  // 9223372036854775808 would be converted here and never reach the range check.
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    out = v->get<int64_t>();
  } else if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      throw JsonDecodeError(fmt::format("cannot decode number {} into \"", u), std::string(key),
                            "\": out of range for int64");
    }
    out = static_cast<int64_t>(u);
  } else if (v->is_number_float()) {
    // A fraction, an exponent or an integer too large for the parser.
    throw JsonDecodeError(fmt::format("cannot decode number {} into \"", v->dump()),
                          std::string(key), "\" of type int64");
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
