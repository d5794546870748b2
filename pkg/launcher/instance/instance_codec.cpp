/*
 * Turns an instance into commented TOML and reads it back from TOML or JSON. Both decoders fill a
 * default Instance, so a setting absent from TOML keeps its default, and neither sets Name. For
 * TOML, a TomlReader goes through the keys and remembers the first type error, which is checked
 * once at the end; for JSON, a decode exception is turned into a returned error. Key names appear
 * in the encoder and in both decoders and have to stay the same in all three.
 */
#include "pkg/launcher/instance/instance_codec.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <sstream>

#include "base/json_fields.h"

namespace velmor::launcher {
namespace {

// Values are formatted by toml++ so that quoting and escapes follow the format exactly.
template <class T>
std::string tomlValue(const T& value) {
  // Streaming a toml::value writes a string with its quotes and escapes and an integer as bare
  // digits, so 4096 becomes 4096.
  std::ostringstream out;
  out << toml::value<T>(value);
  return out.str();
}

// With a comment this gives two lines, such as "# Minimum game memory, in MB" and "min_memory =
// 512"; with an empty one, only the second. The key is written unquoted, so it must be a valid
// bare TOML key.
void emitKey(std::string& out, std::string_view comment, std::string_view key,
             const std::string& value) {
  if (!comment.empty()) fmt::format_to(std::back_inserter(out), "# {}\n", comment);
  fmt::format_to(std::back_inserter(out), "{} = {}\n", key, value);
}

// A key of the wrong type names its full path: "config.min_memory: expected an integer".
class TomlReader {
 public:
  // Null means either absent or of the wrong type; only the latter records an error. text() and
  // integer() accept a null parent, so a caller can pass the result on unchecked.
  const toml::table* table(const toml::table& parent, std::string_view key, std::string_view path) {
    const toml::node* node = parent.get(key);
    if (node == nullptr) return nullptr;
    if (const toml::table* t = node->as_table()) return t;
    fail(path, "a table");
    return nullptr;
  }

  void text(const toml::table* parent, std::string_view key, std::string_view path,
            std::string& out) {
    if (parent == nullptr) return;
    const toml::node* node = parent->get(key);
    // A missing key is no error and leaves out as it was, which keeps the field's default.
    if (node == nullptr) return;
    if (const auto* v = node->as_string()) {
      out = v->get();
    } else {
      fail(path, "a string");
    }
  }

  void integer(const toml::table* parent, std::string_view key, std::string_view path,
               int64_t& out) {
    if (parent == nullptr) return;
    const toml::node* node = parent->get(key);
    if (node == nullptr) return;
    // Matches integer nodes only: 512.0 or "512" is an error, not converted.
    if (const auto* v = node->as_integer()) {
      out = v->get();
    } else {
      fail(path, "an integer");
    }
  }

  const std::string& error() const { return error_; }

 private:
  void fail(std::string_view path, std::string_view expected) {
    // Later errors are ignored, so the message names the first bad key in reading order.
    if (error_.empty()) error_ = fmt::format("{}: expected {}", path, expected);
  }

  std::string error_;
};

}  // namespace

std::string encodeInstanceToml(const Instance& instance) {
  std::string out;
  emitKey(out, "", "game_version", tomlValue(instance.GameVersion));
  emitKey(out, "", "mod_loader", tomlValue(instance.Loader));
  // Leaving the key out loses nothing: decoding without it gives the same empty string.
  if (!instance.LoaderVersion.empty()) {
    emitKey(out, "", "mod_loader_version", tomlValue(instance.LoaderVersion));
  }
  const InstanceConfig& c = instance.Config;
  // In TOML a key belongs to the last header above it, so the top-level keys have to be written
  // before this one.
  out += "\n[config]\n";
  emitKey(out, "Path to a Java executable. If blank, a Mojang-provided JVM will be downloaded.",
          "java", tomlValue(c.Java));
  emitKey(out, "Extra arguments to pass to the JVM", "java_args", tomlValue(c.JavaArgs));
  emitKey(out, "Path to a custom JAR to use instead of the normal Minecraft client", "custom_jar",
          tomlValue(c.CustomJar));
  emitKey(out, "Minimum game memory, in MB", "min_memory", tomlValue(c.MinMemory));
  emitKey(out, "Maximum game memory, in MB", "max_memory", tomlValue(c.MaxMemory));
  // A sub-table must follow every plain key of its parent, so "resolution" comes last.
  out += "\n# Game window resolution\n[config.resolution]\n";
  emitKey(out, "", "width", tomlValue(c.WindowResolution.Width));
  emitKey(out, "", "height", tomlValue(c.WindowResolution.Height));
  return out;
}

base::Result<Instance> decodeInstanceToml(std::string_view text) {
  toml::table root;
  // toml::parse reports a syntax error by throwing; it is caught here so that callers only deal
  // with a Result.
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    const toml::source_position& at = e.source().begin;
    return base::Error(fmt::format("line {}, column {}: {}", at.line, at.column, e.description()));
  }
  Instance instance;
  TomlReader r;
  r.text(&root, "game_version", "game_version", instance.GameVersion);
  r.text(&root, "mod_loader", "mod_loader", instance.Loader);
  r.text(&root, "mod_loader_version", "mod_loader_version", instance.LoaderVersion);
  const toml::table* config = r.table(root, "config", "config");
  InstanceConfig& c = instance.Config;
  // This check is needed although the readers accept null, because config is dereferenced below to
  // look up "resolution".
  if (config != nullptr) {
    r.text(config, "java", "config.java", c.Java);
    r.text(config, "java_args", "config.java_args", c.JavaArgs);
    r.text(config, "custom_jar", "config.custom_jar", c.CustomJar);
    r.integer(config, "min_memory", "config.min_memory", c.MinMemory);
    r.integer(config, "max_memory", "config.max_memory", c.MaxMemory);
    // If "resolution" is 5, this records "config.resolution: expected a table" and returns null,
    // and the two reads below do nothing.
    const toml::table* res = r.table(*config, "resolution", "config.resolution");
    r.integer(res, "width", "config.resolution.width", c.WindowResolution.Width);
    r.integer(res, "height", "config.resolution.height", c.WindowResolution.Height);
  }
  // One check covers all the reads above; a partly filled instance is not returned.
  if (!r.error().empty()) return base::Error(r.error());
  return instance;
}

base::Result<Instance> decodeInstanceJson(std::string_view text) {
  base::Result<base::Json> json = base::parseJson(text);
  if (!json) return json.error();
  // Valid JSON can also be an array or a bare number, which has no fields to read.
  if (!json->is_object()) return base::Error("expected a JSON object");
  Instance instance;
  InstanceConfig& c = instance.Config;
  // A JsonDecodeError thrown inside the nested callbacks also ends up in the catch below, so one
  // handler serves all levels.
  try {
    base::readField(*json, "game_version", instance.GameVersion);
    base::readField(*json, "mod_loader", instance.Loader);
    base::readField(*json, "mod_loader_version", instance.LoaderVersion);
    base::readObject(*json, "config", [&c](const base::Json& config) {
      base::readField(config, "java", c.Java);
      base::readField(config, "java_args", c.JavaArgs);
      base::readField(config, "custom_jar", c.CustomJar);
      base::readField(config, "min_memory", c.MinMemory);
      base::readField(config, "max_memory", c.MaxMemory);
      base::readObject(config, "resolution", [&c](const base::Json& res) {
        base::readField(res, "width", c.WindowResolution.Width);
        base::readField(res, "height", c.WindowResolution.Height);
      });
    });
  } catch (const base::JsonDecodeError& e) {
    return base::Error(e.what());
  }
  return instance;
}

}  // namespace velmor::launcher
