// The bridge's argument decoding. The fuzzer's bytes are a JSON call {"name": .., "args": ..}
// (or anything else) sent through a registry holding one operation per parameter shape the
// bound operations use. A call reaches its operation only with a list of exactly the right
// number of arguments of the right types, and the operation then sees the values as sent;
// every other call is refused with an error naming the operation.
#include <optional>

#include "backend/play/game_session.h"
#include "backend/settings/settings.h"
#include "bridge/registry.h"
#include "fuzz/support/check.h"

using namespace velmor;
using base::Json;

namespace {

struct Probe {
  std::optional<Json> seen;

  Json text(const std::string& a) { return seen = Json::array({a}), Json(a); }
  void texts3(const std::string& a, const std::string& b, const std::string& c) {
    seen = Json::array({a, b, c});
  }
  Json toggle(const std::string& a, bool b) { return seen = Json::array({a, b}), Json(true); }
  void launch(const std::string& a, const std::vector<std::string>& b, const std::string& c,
              const std::string& d) {
    seen = Json::array({a, b, c, d});
  }
  Json settings(backend::Settings s) { return seen = Json::array({Json(s)}), Json(s); }
  Json extended(backend::ExtendedSettings s) { return seen = Json::array({Json(s)}), Json(s); }
  void state(backend::GameState s) { seen = Json::array({static_cast<int>(s)}); }
  base::Status none() { return seen = Json::array(), base::Status(); }
};

// Whether `arg` is a value of the kind the parameter takes, as the page would send it.
bool isStringList(const Json& arg) {
  if (!arg.is_array()) return false;
  for (const auto& item : arg) {
    if (!item.is_string()) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto call = base::parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!call || !call->is_object()) return 0;
  const Json name = call->value("name", Json());
  const Json args = call->value("args", Json());
  if (!name.is_string()) return 0;

  Probe probe;
  bridge::Registry registry;
  registry.bind("text", &probe, &Probe::text);
  registry.bind("texts3", &probe, &Probe::texts3);
  registry.bind("toggle", &probe, &Probe::toggle);
  registry.bind("launch", &probe, &Probe::launch);
  registry.bind("settings", &probe, &Probe::settings);
  registry.bind("extended", &probe, &Probe::extended);
  registry.bind("state", &probe, &Probe::state);
  registry.bind("none", &probe, &Probe::none);

  const std::string op = name.get<std::string>();
  auto result = registry.call(op, args);
  if (!registry.has(op)) {
    FUZZ_CHECK(!result.ok() && !probe.seen);
    return 0;
  }
  if (!result) {
    FUZZ_CHECK(!probe.seen, "{} ran and failed", op);
    FUZZ_CHECK(result.error().message().find(op) != std::string::npos, "{}",
               result.error().message());
    return 0;
  }
  FUZZ_CHECK(probe.seen.has_value(), "{} answered without running", op);
  FUZZ_CHECK(args.is_array() && args.size() == probe.seen->size());
  const Json& seen = *probe.seen;
  if (op == "settings" || op == "extended") {
    // Records: every key given with a non-null value is taken with exactly that value.
    FUZZ_CHECK(args[0].is_object() || args[0].is_null());
    if (args[0].is_object()) {
      for (const auto& [key, value] : args[0].items()) {
        if (value.is_null() || !seen[0].contains(key)) continue;
        FUZZ_CHECK(seen[0][key] == value, "{}: {} became {}", key, value.dump(),
                   seen[0][key].dump());
      }
    }
  } else if (op == "state") {
    // An enumeration comes from an integer only, and keeps its value.
    FUZZ_CHECK(args[0].is_number_integer(), "state from {}", args[0].dump());
    FUZZ_CHECK(seen[0] == args[0], "state {} became {}", args[0].dump(), seen[0].dump());
  } else {
    for (size_t i = 0; i < args.size(); ++i) {
      if (op == "launch" && i == 1) FUZZ_CHECK(isStringList(args[i]));
      FUZZ_CHECK(seen[i] == args[i], "argument {}: {} became {}", i + 1, args[i].dump(),
                 seen[i].dump());
    }
  }
  return 0;
}
