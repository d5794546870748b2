// Addresses built from outside text.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velmor::base {

// The address as a web client sends it: every byte outside URL syntax (a blank, a quote,
// a non-ASCII byte...) percent-encoded, existing "%xx" escapes kept. A control character or
// a "%" without two hex digits cannot be part of an address and is an error.
Result<std::string> escapeUrl(std::string_view url);

}  // namespace velmor::base
