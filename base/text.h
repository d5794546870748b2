// Text forms shared by log lines and messages.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace velmor::base {

// A duration as "1m30.25s", "1h0m5s", "250ms", "1.5µs" or "0s": the largest unit first,
// trailing zero decimals dropped.
std::string formatDuration(std::chrono::nanoseconds d);

// The text in double quotes with backslash escapes for quotes, backslashes and
// characters that do not print.
std::string quote(std::string_view text);

// The bound on text taken from outside data (a server's reply, a document's field) before it
// becomes part of an error, a log line or an event.
inline constexpr size_t kMaxQuotedText = 1000;

// The text cut to at most `limit` bytes at a UTF-8 character boundary, with "…" and the
// full length appended when anything was cut.
std::string clipText(std::string_view text, size_t limit = kMaxQuotedText);

// Leading and trailing white space removed.
std::string_view trimSpace(std::string_view text);

// The ASCII letters in lower case (hex digests, host names, file suffixes); other bytes as
// they are.
std::string lowerAscii(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF).
bool isWellFormedUtf8(std::string_view text);

// The text with each maximal ill-formed UTF-8 subsequence replaced by U+FFFD, as a standard
// UTF-8 decoder reads the bytes.
std::string repairUtf8(std::string_view text);

}  // namespace velmor::base
