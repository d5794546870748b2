// The text forms of an instance record: "instance.toml" (read with toml++, written by our
// own emitter so that every setting carries its comment line) and the older
// "instance.json", which is only read.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "pkg/launcher/instance/instance.h"

namespace velmor::launcher {

// The record as TOML (Name is not stored). "mod_loader_version" is left out when empty.
std::string encodeInstanceToml(const Instance& instance);

// Any valid TOML with the record's keys; unknown keys are ignored, missing ones stay zero.
// A syntax error or a value of the wrong type is an error with the reason.
base::Result<Instance> decodeInstanceToml(std::string_view text);

// The same record as JSON, with the same key names.
base::Result<Instance> decodeInstanceJson(std::string_view text);

}  // namespace velmor::launcher
