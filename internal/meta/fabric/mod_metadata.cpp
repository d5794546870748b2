/*
 * Turns the text of fabric.mod.json into ModMetadata and stops at the first thing the loader would
 * refuse. parseModMetadata leads: parseMembers repairs the encoding, has strictText rewrite loose
 * syntax and collects the root members in written order; the schema version then picks readSchema1
 * or readSchema0, and verifyId checks the ids last. A failing check throws a Refusal, which
 * parseModMetadata stores as the problem, so fields filled before it remain. Many helpers are
 * called for their check alone and their result is dropped. The table of problem names serves the
 * conversion between kinds and text.
 */
#include "internal/meta/fabric/mod_metadata.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "base/json.h"
#include "base/text.h"
#include "internal/meta/fabric/version_predicate.h"

namespace velmor::meta {
namespace {

using base::Json;

// Searched in both directions, by kind and by name, so neither may appear twice. The size is part
// of the type: a new kind needs it raised, and a size larger than the list would leave an entry
// with an empty name.
constexpr std::array<std::pair<ModProblemKind, std::string_view>, 16> kProblemNames{{
    {ModProblemKind::kNotZip, "not_zip"},
    {ModProblemKind::kUnreadable, "unreadable"},
    {ModProblemKind::kTooManyEntries, "too_many_entries"},
    {ModProblemKind::kNameTooLong, "name_too_long"},
    {ModProblemKind::kTooLarge, "too_large"},
    {ModProblemKind::kMetadataTooLarge, "metadata_too_large"},
    {ModProblemKind::kInvalidJson, "invalid_json"},
    {ModProblemKind::kInvalidMetadata, "invalid_metadata"},
    {ModProblemKind::kUnsupportedSchema, "unsupported_schema"},
    {ModProblemKind::kBadId, "bad_id"},
    {ModProblemKind::kNestedMissing, "nested_missing"},
    {ModProblemKind::kTooDeep, "too_deep"},
    {ModProblemKind::kNestsItself, "nests_itself"},
    {ModProblemKind::kUnknownSide, "unknown_side"},
    {ModProblemKind::kBoundReached, "bound_reached"},
    {ModProblemKind::kReadFailed, "read_failed"},
}};

// Values nested deeper than this are dropped while parsing (copies and destruction of JSON
// values recurse). Every field that is checked lies a few levels down; deeper ones are
// free-form "custom" values that the loader takes as they come.
constexpr int kKeptDepth = 32;

// Stops reading at the first reason the loader would refuse the file.
struct Refusal {
  // Has no std::exception base, so a handler for JSON exceptions does not catch it;
  // parseModMetadata does.
  ModProblem problem;
};

[[noreturn]] void refuse(ModProblemKind kind, std::string detail) {
  throw Refusal{{kind, std::move(detail)}};
}

// The noreturn mark lets functions such as environmentOf end in a refusal without a return value.
[[noreturn]] void refuseField(std::string detail) {
  refuse(ModProblemKind::kInvalidMetadata, std::move(detail));
}

// Text taken from the jar is clipped before it goes into a message, so a huge key cannot make a
// huge problem detail.
std::string metadataText(std::string_view text) {
  return base::quote(base::clipText(text, 200));
}

// --- The text as the loader's reader takes it -------------------------------------------

// Characters that end a bare literal (a number or keyword) for the loader's reader.
bool endsLiteral(char c) {
  return std::string_view("/\\;#={}[]:, \t\f\r\n").find(c) != std::string_view::npos;
}

bool isHex(std::string_view s) {
  // True for an empty view as well, so callers check that four characters are left before they
  // slice.
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Expects digits already checked with isHex, because from_chars would stop at the first other
// character and give the part before it. Four digits reach at most 0xffff.
unsigned hexValue(std::string_view s) {
  unsigned v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v, 16);
  return v;
}

// Rewrites what the loader's reader accepts beyond strict JSON into strict JSON of the same
// meaning, and drops what follows the root object (the loader never reads past it).
// Whatever both refuse is left for the JSON parser to refuse.
std::string strictText(std::string_view in) {
  std::string out;
  out.reserve(in.size() + 16);
  // Counts brackets outside strings only; the inner loop consumes a string whole, so the brace in
  // "a}b" does not count.
  int depth = 0;
  for (size_t i = 0; i < in.size();) {
    const char c = in[i];
    if (c == '"') {
      out += '"';
      ++i;
      while (i < in.size()) {
        // Unsigned on purpose: where char is signed, a UTF-8 byte from 0x80 up would be negative,
        // fall below 0x20 and be escaped as a control character.
        const auto d = static_cast<unsigned char>(in[i]);
        if (d == '"') {
          out += '"';
          ++i;
          break;
        }
        if (d == '\\' && i + 1 < in.size()) {
          const char e = in[i + 1];
          if (e == '\'') {
            out += '\'';
            i += 2;
          } else if (e == '\n') {
            // A backslash before a real line break stands for the line break itself, which strict
            // JSON can only hold as an escape.
            out += "\\n";
            i += 2;
          } else if (e == 'u' && i + 6 <= in.size() && isHex(in.substr(i + 2, 4))) {
            // A Java string holds a lone surrogate; as UTF-8 it can only be U+FFFD.
            const unsigned unit = hexValue(in.substr(i + 2, 4));
            const bool high = unit >= 0xd800 && unit <= 0xdbff;
            const bool low = unit >= 0xdc00 && unit <= 0xdfff;
            if (high && i + 12 <= in.size() && in.substr(i + 6, 2) == "\\u" &&
                isHex(in.substr(i + 8, 4)) && hexValue(in.substr(i + 8, 4)) >= 0xdc00 &&
                hexValue(in.substr(i + 8, 4)) <= 0xdfff) {
              out.append(in.substr(i, 12));
              i += 12;
            } else if (high || low) {
              out += "\\ufffd";
              i += 6;
            } else {
              out.append(in.substr(i, 6));
              i += 6;
            }
          } else {
            // Both characters are taken together, so an escaped quote does not end the string and
            // an escaped backslash does not hide the quote after it. An escape that JSON does not
            // know goes through unchanged for the parser to refuse.
            out.append(in.substr(i, 2));
            i += 2;
          }
          continue;
        }
        if (d < 0x20) {
          out += fmt::format("\\u{:04x}", d);
        } else {
          out += static_cast<char>(d);
        }
        ++i;
      }
      continue;
    }
    if (c == '{' || c == '[') {
      // Only counted here; the bracket itself is copied by the common step at the end of the loop.
      ++depth;
    } else if (c == '}' || c == ']') {
      out += c;
      ++i;
      // The root has closed, so {"a":1} junk gives {"a":1}. parseMembers passes text that starts
      // with a brace, which keeps depth at 1 or more until then. The kinds of bracket are not
      // matched here; a wrong pair is left to the parser.
      if (--depth == 0) return out;
      continue;
    } else if (std::string_view("tTfFnN").find(c) != std::string_view::npos) {
      // The loader's reader takes "TRUE", "False", "nULL" as keywords.
      for (std::string_view word : {"true", "false", "null"}) {
        // Setting bit 0x20 lowers an ASCII letter ('T' 0x54 becomes 't' 0x74), so only the word
        // with the right first letter is compared in full.
        if (i + word.size() > in.size() || (c | 0x20) != word[0]) continue;
        if (base::lowerAscii(in.substr(i, word.size())) != word) continue;
        // The word must end here: in "TRUE}" it does, while "trueish" is copied as it stands and
        // fails in the parser.
        if (i + word.size() < in.size() && !endsLiteral(in[i + word.size()])) continue;
        out += word;
        i += word.size();
        // Leaves both the word loop and the common copy below; a continue would only try the next
        // word, and the copy would add one more character and skip one of the input.
        goto next;
      }
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      // The loader's reader skips "1e999" like any number; the parser here refuses a value
      // it cannot hold. Any finite stand-in means the same to every check.
      const size_t end = std::min(in.find_first_not_of("+-0123456789.eE", i), in.size());
      // strtod needs a terminated string, which a view into the text does not give.
      const std::string number(in.substr(i, end - i));
      // Only a number with an exponent is tested; "-1e999" overflows to infinity and becomes
      // "-1e308", with its sign kept.
      if (number.find_first_of("eE") != std::string::npos &&
          !std::isfinite(std::strtod(number.c_str(), nullptr))) {
        out += c == '-' ? "-1e308" : "1e308";
        i = end;
        continue;
      }
      out += number;
      i = end;
      continue;
    }
    out += c;
    ++i;
  next:;
  }
  return out;
}

// The root object's members in the order written, duplicates included: the loader reads
// them one by one.
using Members = std::vector<std::pair<std::string, Json>>;

// Parses fabric.mod.json text; a refusal when the loader's reader would refuse it.
Members parseMembers(std::string_view raw) {
  // Owns the bytes that raw and body point into after a repair, so it has to live as long as they
  // do.
  std::string repaired;
  if (!base::isWellFormedUtf8(raw)) {
    repaired = base::repairUtf8(raw);
    raw = repaired;
  }
  std::string_view body = raw;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  const size_t first = body.find_first_not_of(" \t\r\n");
  // Empty and blank texts are refused here too. Past this point the text starts with a brace,
  // which strictText relies on to find the end of the root.
  if (first == std::string_view::npos || body[first] != '{') {
    refuse(ModProblemKind::kInvalidJson, "the root of fabric.mod.json must be an object");
  }
  const std::string text = strictText(body.substr(first));
  Members members;
  // The latest key of the root object, remembered until its value is complete.
  std::string key;
  // The parser calls this for each step, with the root object at depth 0 and its own keys and
  // values at depth 1. Finished root members are moved out one by one, so the document that parse
  // returns is of no use and is discarded.
  auto keep = [&](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        // False drops the container and all it holds: one that opens at depth 32 is kept, one at
        // 33 is not.
        return depth <= kKeptDepth;
      case Json::parse_event_t::key:
        if (depth == 1) key = parsed.get<std::string>();
        return true;
      default:
        // Deeper values stay in the tree, since they belong to a root member that is still being
        // built; the end of the root itself, at depth 0, passes as well.
        if (depth != 1) return true;
        // The list keeps repeated keys, which a JSON object would merge: {"name":"a","name":"b"}
        // gives two members. False then tells the parser to drop the moved-from value.
        members.emplace_back(key, std::move(parsed));
        return false;
    }
  };
  try {
    (void)Json::parse(text, keep);
  } catch (const Json::exception& e) {
    refuse(ModProblemKind::kInvalidJson, base::clipText(e.what(), 300));
  }
  return members;
}

// --- Field types as the loader checks them ----------------------------------------------

std::string_view typeName(const Json& value) {
  return value.is_null() ? "null" : value.type_name();
}

std::string stringOf(const Json& value, std::string_view what) {
  if (!value.is_string())
    refuseField(fmt::format("{} must be a string, not {}", what, typeName(value)));
  return value.get<std::string>();
}

// Where the loader reads a string without looking first, a number is taken as its text.
std::string looseString(const Json& value, std::string_view what) {
  // dump gives the JSON text, so 5 becomes "5"; a boolean, null, list or object still goes to
  // stringOf and is refused.
  if (value.is_number()) return value.dump();
  return stringOf(value, what);
}

void mustBeList(const Json& value, std::string_view what) {
  if (!value.is_array())
    refuseField(fmt::format("{} must be a list, not {}", what, typeName(value)));
}

void mustBeObject(const Json& value, std::string_view what) {
  if (!value.is_object()) {
    refuseField(fmt::format("{} must be an object, not {}", what, typeName(value)));
  }
}

// A string, or a list of strings.
std::vector<std::string> stringOrList(const Json& value, std::string_view what) {
  // A single string becomes a list of one, so callers handle one shape. An empty list is accepted
  // and stays empty.
  if (value.is_string()) return {value.get<std::string>()};
  if (!value.is_array()) {
    refuseField(
        fmt::format("{} must be a string or a list of strings, not {}", what, typeName(value)));
  }
  std::vector<std::string> out;
  for (const Json& item : value) out.push_back(stringOf(item, what));
  return out;
}

void objectOfStrings(const Json& value, std::string_view what) {
  mustBeObject(value, what);
  // Called for the check; the strings are not kept.
  for (const auto& [k, v] : value.items()) stringOf(v, fmt::format("{}.{}", what, metadataText(k)));
}

// A dependency container; every predicate must parse, whatever the kind.
void readDependencies(const Json& value, std::string_view key,
                      std::map<std::string, std::vector<std::string>>* out) {
  mustBeObject(value, fmt::format("\"{}\"", key));
  for (const auto& [id, predicates] : value.items()) {
    const std::string what = fmt::format("\"{}\".{}", key, metadataText(id));
    std::vector<std::string> list = stringOrList(predicates, what);
    for (const std::string& p : list) {
      // Parsed only to see whether it can be; the text is what gets stored.
      if (auto parsed = VersionPredicate::parse(p); !parsed) {
        refuseField(fmt::format("{}: {}", what, parsed.error().message()));
      }
    }
    // Entries are merged by id, so a second container under the same key adds to the first, and an
    // id in both takes the later list. With a null out the predicates have been checked and
    // nothing is stored.
    if (out != nullptr) (*out)[id] = std::move(list);
  }
}

// Keeps the part before "::", so "a.b.Main::init" gives "a.b.Main"; without "::" the whole value
// is the class. An empty name is ignored, and a class named twice is stored once, at its first
// place.
void addClass(ModMetadata& m, std::string_view value) {
  std::string name(value.substr(0, value.find("::")));
  if (name.empty()) return;
  if (std::find(m.entrypointClasses.begin(), m.entrypointClasses.end(), name) ==
      m.entrypointClasses.end()) {
    m.entrypointClasses.push_back(std::move(name));
  }
}

// "", "*", "client" or "server" in any case.
ModEnvironment environmentOf(const Json& value, std::string_view what) {
  // Lowered first, so "Client" and "CLIENT" are both the client side.
  const std::string e = base::lowerAscii(looseString(value, what));
  if (e.empty() || e == "*") return ModEnvironment::kAny;
  if (e == "client") return ModEnvironment::kClient;
  if (e == "server") return ModEnvironment::kServer;
  refuseField(fmt::format("unknown {} {}", what, metadataText(e)));
}

// An icon size as the loader parses it: an optional sign, decimal digits, an int, >= 1.
std::optional<int64_t> iconSize(std::string_view key) {
  // The sign is taken off by hand because from_chars accepts no plus: "+16" gives 16.
  std::string_view digits = key;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  int64_t size = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  // The whole key must be used up, so "16x" is no size. The 64-bit value can hold 2147483648,
  // which is allowed only with a minus, as in a 32-bit int.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
      size > (negative ? 2147483648LL : 2147483647LL)) {
    return std::nullopt;
  }
  return negative ? -size : size;
}

std::string pickIcon(const Json& icon) {
  if (icon.is_string()) return icon.get<std::string>();
  if (!icon.is_object()) refuseField("\"icon\" must be a string or an object");
  if (icon.empty()) refuseField("\"icon\" must not be an empty object");
  // Taking 64 as kIconSize for an example: sizes 16, 48 and 128 pick 48, and 128 and 256 pick 128,
  // whatever order they come in. Of two keys with equal value, such as "+16" and "16", the first
  // one met stays.
  std::optional<std::pair<int64_t, std::string>> best;
  for (const auto& [key, path] : icon.items()) {
    auto size = iconSize(key);
    if (!size) refuseField(fmt::format("icon size {} is no number", metadataText(key)));
    if (*size < 1) refuseField(fmt::format("icon size {} is not positive", metadataText(key)));
    // Each path is checked before the sizes are compared, so an entry that would lose can still
    // refuse the file.
    std::string file = stringOf(path, "an icon path");
    // Below or at the shown size the largest wins; above it only while nothing fits.
    bool better = !best || (*size <= kIconSize ? (best->first > kIconSize || *size > best->first)
                                               : (best->first > kIconSize && *size < best->first));
    if (better) best = {*size, std::move(file)};
  }
  return best ? best->second : std::string();
}

// Checks only; nothing about people is kept. A plain string passes with any content, an object
// needs a "name", and keys other than the two checked are ignored.
void readPeople(const Json& value, std::string_view what) {
  mustBeList(value, what);
  for (const Json& person : value) {
    if (person.is_string()) continue;
    if (!person.is_object())
      refuseField(fmt::format("a person in {} must be a string or an object", what));
    bool named = false;
    for (const auto& [k, v] : person.items()) {
      if (k == "name") {
        stringOf(v, fmt::format("a person's name in {}", what));
        named = true;
      } else if (k == "contact") {
        objectOfStrings(v, "a person's \"contact\"");
      }
    }
    if (!named) refuseField(fmt::format("a person in {} has no \"name\"", what));
  }
}

// Schema 0 people: "Name <mail> (site)" strings, or objects whose known fields are strings.
void readPeople0(const Json& value, std::string_view what) {
  mustBeList(value, what);
  for (const Json& person : value) {
    if (person.is_string()) {
      // The loader splits on blanks and takes the last parts apart; with no part left it
      // fails (an index out of bounds).
      std::string_view s = person.get_ref<const std::string&>();
      // An empty string passes before the split; after it, the string would leave no part and be
      // refused.
      if (s.empty()) continue;
      std::vector<std::string_view> parts;
      for (size_t at = 0;;) {
        size_t blank = s.find(' ', at);
        // At the last part blank is npos, and substr cuts the oversized length down to what is
        // left.
        parts.push_back(s.substr(at, blank - at));
        if (blank == std::string_view::npos) break;
        at = blank + 1;
      }
      while (!parts.empty() && parts.back().empty()) parts.pop_back();
      if (!parts.empty()) {
        const std::string_view last = parts.back();
        // At least three characters, so there is something between the brackets; "()" stays an
        // ordinary part.
        if (last.size() >= 3 && last.front() == '(' && last.back() == ')' &&
            last.find_first_of("\r\n") == std::string_view::npos) {
          parts.pop_back();
        }
      }
      // "Name (site)" splits into two parts, loses the last and passes with one. "(site)" alone,
      // or a string of blanks, ends with none and is refused.
      if (parts.empty()) refuseField(fmt::format("a person in {} has no name", what));
      continue;
    }
    if (!person.is_object())
      refuseField(fmt::format("a person in {} must be a string or an object", what));
    for (const auto& [k, v] : person.items()) {
      if ((k == "name" || k == "email" || k == "website") && !v.is_string()) {
        refuseField(fmt::format("a person's {} in {} must be a string", metadataText(k), what));
      }
    }
  }
}

int64_t schemaOf(const Json& value) {
  if (!value.is_number()) refuseField("\"schemaVersion\" must be a number");
  // A whole value written as a float counts: 1.0 gives 1, while 1.5 is refused.
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (d != static_cast<double>(static_cast<int32_t>(d)) || d < -2147483648.0 ||
        d > 2147483647.0) {
      refuseField(fmt::format("\"schemaVersion\" {} is no int", value.dump()));
    }
    return static_cast<int64_t>(d);
  }
  // Large unsigned values are tested before the conversion below, which could turn one beyond the
  // signed 64-bit range into a negative number.
  if (value.is_number_unsigned() && value.get<uint64_t>() > 2147483647u) {
    refuseField(fmt::format("\"schemaVersion\" {} is no int", value.dump()));
  }
  const int64_t v = value.get<int64_t>();
  if (v < -2147483648LL || v > 2147483647LL) {
    refuseField(fmt::format("\"schemaVersion\" {} is no int", value.dump()));
  }
  return v;
}

std::string versionOf(const Json& value) {
  std::string v = stringOf(value, "\"version\"");
  // Any other text is accepted; whether it is a well-formed version is not decided here.
  if (v.empty()) refuseField("\"version\" must not be empty");
  return v;
}

// Walks the members in written order, so a repeated key overwrites a single value such as the name
// but adds to the lists. Unknown keys are skipped, and required ones are tested after the loop
// because they may come anywhere.
void readSchema1(const Members& members, ModMetadata& m) {
  bool hasId = false, hasVersion = false;
  for (const auto& [key, value] : members) {
    if (key == "id") {
      m.id = stringOf(value, "\"id\"");
      // Records that the key was there, not that it is usable: an empty id is refused later by
      // verifyId as a bad id, not as missing.
      hasId = true;
    } else if (key == "version") {
      m.version = versionOf(value);
      hasVersion = true;
    } else if (key == "provides") {
      mustBeList(value, "\"provides\"");
      for (const Json& alias : value) m.provides.push_back(stringOf(alias, "a \"provides\" entry"));
    } else if (key == "environment") {
      // environmentOf would take 5 as the text "5" and call it unknown; this refuses it for its
      // type first.
      stringOf(value, "\"environment\"");
      m.environment = environmentOf(value, "environment");
    } else if (key == "defaultLanguageAdapter" || key == "accessWidener" || key == "name" ||
               key == "description") {
      std::string text = stringOf(value, fmt::format("\"{}\"", key));
      if (key == "name") m.name = std::move(text);
    } else if (key == "entrypoints") {
      mustBeObject(value, "\"entrypoints\"");
      for (const auto& [name, list] : value.items()) {
        mustBeList(list, fmt::format("entrypoint {}", metadataText(name)));
        for (const Json& item : list) {
          // Optional, so a missing "value" differs from an empty one: the first is refused, the
          // second passes and addClass ignores it.
          std::optional<std::string> target;
          if (item.is_string()) {
            target = item.get<std::string>();
          } else if (item.is_object()) {
            for (const auto& [k, v] : item.items()) {
              if (k == "adapter") looseString(v, "an entrypoint's \"adapter\"");
              if (k == "value") target = looseString(v, "an entrypoint's \"value\"");
            }
          } else {
            refuseField(fmt::format("an entry of entrypoint {} must be a string or an object",
                                    metadataText(name)));
          }
          if (!target) {
            refuseField(
                fmt::format("an entry of entrypoint {} has no \"value\"", metadataText(name)));
          }
          addClass(m, *target);
        }
      }
    } else if (key == "jars") {
      mustBeList(value, "\"jars\"");
      for (const Json& jar : value) {
        if (!jar.is_object()) refuseField("a \"jars\" entry must be an object");
        std::optional<std::string> file;
        for (const auto& [k, v] : jar.items()) {
          if (k == "file") file = stringOf(v, "a \"jars\" entry's \"file\"");
        }
        if (!file) refuseField("a \"jars\" entry has no \"file\"");
        // Kept in written order, repeats included; the nested jars of ModFacts follow this order.
        m.jars.push_back(std::move(*file));
      }
    } else if (key == "mixins") {
      mustBeList(value, "\"mixins\"");
      for (const Json& mixin : value) {
        if (!mixin.is_object()) continue;  // a string is a config; other types a warning
        bool config = false;
        for (const auto& [k, v] : mixin.items()) {
          // The side is not stored; the call is there to refuse an unknown one.
          if (k == "environment") environmentOf(v, "mixin environment");
          if (k == "config") {
            stringOf(v, "a mixin's \"config\"");
            config = true;
          }
        }
        if (!config) refuseField("a \"mixins\" entry has no \"config\"");
      }
    } else if (key == "depends") {
      readDependencies(value, key, &m.depends);
    } else if (key == "recommends") {
      readDependencies(value, key, &m.recommends);
    } else if (key == "suggests") {
      // A null target: the predicates must still parse, but suggestions are not kept.
      readDependencies(value, key, nullptr);
    } else if (key == "conflicts") {
      readDependencies(value, key, &m.conflicts);
    } else if (key == "breaks") {
      readDependencies(value, key, &m.breaks);
    } else if (key == "authors" || key == "contributors") {
      readPeople(value, fmt::format("\"{}\"", key));
    } else if (key == "contact" || key == "languageAdapters") {
      objectOfStrings(value, fmt::format("\"{}\"", key));
    } else if (key == "license") {
      stringOrList(value, "\"license\"");
    } else if (key == "icon") {
      m.iconPath = pickIcon(value);
    } else if (key == "custom") {
      mustBeObject(value, "\"custom\"");
    }
  }
  // The id is tested first, so a file without both reports the id.
  if (!hasId) refuseField("\"id\" is missing");
  if (!hasVersion) refuseField("\"version\" is missing");
}

// The format before loader 0.4, which the loader still reads.
void readSchema0(const Members& members, ModMetadata& m) {
  bool hasId = false, hasVersion = false, initializer = false, initializers = false;
  for (const auto& [key, value] : members) {
    if (key == "id") {
      m.id = stringOf(value, "\"id\"");
      hasId = true;
    } else if (key == "version") {
      m.version = versionOf(value);
      hasVersion = true;
    } else if (key == "requires") {
      readDependencies(value, key, &m.depends);
    } else if (key == "conflicts") {
      // Stored as breaks, while readSchema1 puts the key of the same name into m.conflicts.
      readDependencies(value, key, &m.breaks);
    } else if (key == "recommends") {
      readDependencies(value, key, nullptr);
    } else if (key == "mixins") {
      mustBeObject(value, "\"mixins\"");
      for (const auto& [side, list] : value.items()) {
        // Other sides are skipped without looking at their value; for these three, null is
        // accepted as no list.
        if (side != "client" && side != "common" && side != "server") continue;
        if (!list.is_null()) stringOrList(list, fmt::format("mixins {}", metadataText(side)));
      }
    } else if (key == "side") {
      const std::string side = stringOf(value, "\"side\"");
      if (side == "universal") {
        m.environment = ModEnvironment::kAny;
      } else if (side == "client") {
        m.environment = ModEnvironment::kClient;
      } else if (side == "server") {
        m.environment = ModEnvironment::kServer;
      } else {
        // An unknown side only adds a warning, and m.environment keeps the value it had. The
        // comparison minds case, so "Client" ends here, unlike in environmentOf.
        m.warnings.push_back({ModProblemKind::kUnknownSide,
                              fmt::format("unknown side {}, read as both", metadataText(side))});
      }
    } else if (key == "initializer") {
      // Tested in both branches, since either key may be written first.
      if (initializers) refuseField("\"initializer\" and \"initializers\" are both set");
      addClass(m, stringOf(value, "\"initializer\""));
      initializer = true;
    } else if (key == "initializers") {
      if (initializer) refuseField("\"initializer\" and \"initializers\" are both set");
      mustBeList(value, "\"initializers\"");
      for (const Json& item : value) {
        addClass(m, stringOf(item, "an \"initializers\" entry"));
        // Set per entry, so an empty list does not count: [] followed by an "initializer" passes.
        // In the other order the test above refuses even an empty list.
        initializers = true;
      }
    } else if (key == "name" || key == "description" || key == "license") {
      std::string text = stringOf(value, fmt::format("\"{}\"", key));
      if (key == "name") m.name = std::move(text);
    } else if (key == "authors" || key == "contributors") {
      readPeople0(value, fmt::format("\"{}\"", key));
    } else if (key == "links") {
      if (value.is_object()) {
        for (const auto& [k, v] : value.items()) {
          if (k == "homepage" || k == "issues" || k == "sources") {
            stringOf(v, fmt::format("link {}", metadataText(k)));
          }
        }
      } else if (!value.is_string()) {
        refuseField("\"links\" must be a string or an object");
      }
    }
  }
  if (!hasId) refuseField("\"id\" is missing");
  if (!hasVersion) refuseField("\"version\" is missing");
}

// The ids of the loader's built-in mods (the game and the Java runtime).
bool isBuiltinId(std::string_view id) {
  return id == "minecraft" || id == "java";
}

void verifyId(const ModMetadata& m, const std::string& id, std::string_view what) {
  // The form is checked before the built-in names, so a malformed id gets the message about its
  // form.
  if (!isValidModId(id)) {
    refuse(ModProblemKind::kBadId,
           fmt::format("{} {} is not a valid mod id", what, metadataText(id)));
  }
  // The loader's resolver refuses any mod sharing an id with a built-in one; a mod for the
  // other side never gets that far.
  if (isBuiltinId(id) && m.environment != ModEnvironment::kServer) {
    // Depends on m.environment, so this may run only once all members are read: a server-only mod
    // with the id "java" passes, the same id for any other side is refused.
    refuse(ModProblemKind::kBadId,
           fmt::format("{} {} is the id of a built-in mod (the game or Java provides it)", what,
                       metadataText(id)));
  }
}

}  // namespace

std::string_view modProblemName(ModProblemKind kind) {
  for (const auto& [k, name] : kProblemNames) {
    if (k == kind) return name;
  }
  // Reached only for a kind that the table lacks; reading the name back then gives
  // kInvalidMetadata.
  return "invalid_metadata";
}

std::optional<ModProblemKind> modProblemKindNamed(std::string_view name) {
  for (const auto& [k, n] : kProblemNames) {
    if (n == name) return k;
  }
  return std::nullopt;
}

// Separates the limits of the reader and failed reads from faults in the jar's content. A new kind
// counts as content until it is listed here.
bool isBoundProblem(ModProblemKind kind) {
  switch (kind) {
    case ModProblemKind::kTooManyEntries:
    case ModProblemKind::kNameTooLong:
    case ModProblemKind::kTooLarge:
    case ModProblemKind::kMetadataTooLarge:
    case ModProblemKind::kTooDeep:
    case ModProblemKind::kBoundReached:
    case ModProblemKind::kReadFailed:
      return true;
    default:
      return false;
  }
}

bool isValidModId(std::string_view id) {
  // The length test comes first, so id[0] exists. "my-mod2" is valid; "a", "2mod", "My_mod" and
  // "my.mod" are not.
  if (id.size() < 2 || id.size() > 64 || id[0] < 'a' || id[0] > 'z') return false;
  return std::all_of(id.begin() + 1, id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

ModMetadata parseModMetadata(std::string_view text) {
  ModMetadata m;
  try {
    const Members members = parseMembers(text);
    // Every "schemaVersion" must be a number and all must agree (the loader takes the
    // first when it leads, else the last, and checks the others against it).
    std::optional<int64_t> schema;
    // A separate pass before any field is read, because the version may stand after the fields
    // whose meaning it decides.
    for (const auto& [key, value] : members) {
      if (key != "schemaVersion") continue;
      const int64_t v = schemaOf(value);
      if (schema && *schema != v) {
        refuseField(fmt::format("\"schemaVersion\" is both {} and {}", *schema, v));
      }
      schema = v;
    }
    // A file without the key counts as schema 0, the older format.
    m.schemaVersion = schema.value_or(0);
    if (m.schemaVersion == 1) {
      readSchema1(members, m);
    } else if (m.schemaVersion == 0) {
      readSchema0(members, m);
    } else {
      refuse(ModProblemKind::kUnsupportedSchema,
             fmt::format("schemaVersion {} is not supported", m.schemaVersion));
    }
    verifyId(m, m.id, "id");
    // Only readSchema1 fills provides, so for schema 0 this loop has nothing to do.
    for (const std::string& alias : m.provides) verifyId(m, alias, "provided id");
  } catch (const Refusal& r) {
    // Fields read before the refusal stay set, so the id or name may still be there to show beside
    // the problem, but must not be taken as checked.
    m.problem = r.problem;
  }
  return m;
}

}  // namespace velmor::meta
