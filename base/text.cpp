/*
 * Turns durations and untrusted bytes into text fit for messages, and checks or mends UTF-8.
 * isWellFormedUtf8() and repairUtf8() walk their input with utf8StepAt(), which always advances at
 * least one byte, so both end on any input. quote() decodes on its own, because it escapes bad
 * bytes one by one where repairUtf8() replaces a whole ill-formed run. The functions share no
 * state.
 */
#include "base/text.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdint>

namespace velmor::base {
namespace {

// Writes v / 10^prec with `prec` fractional digits, trailing zeros (and a lone point)
// dropped.
std::string fraction(uint64_t v, int prec) {
  // Digits come off the low end and are kept from the first non-zero one on: 1500 with prec 3
  // drops "00", keeps "5" and leaves v at 1, giving "1.5".
  std::string frac;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) frac.insert(frac.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  std::string out = std::to_string(v);
  if (!frac.empty()) out += "." + frac;
  return out;
}

// One step of a UTF-8 reading at `i`: the bytes of a well-formed character (`whole`), or
// else the maximal ill-formed subsequence there, at least one byte.
struct Utf8Step {
  size_t length = 1;
  bool whole = true;
};

Utf8Step utf8StepAt(std::string_view s, size_t i) {
  // Past the end this yields 0, which is no continuation byte, so a character cut off by the end
  // of the text counts as ill-formed without a separate length check.
  auto byte = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  const unsigned c = byte(i);
  if (c < 0x80) return {1, true};
  // Bounds for the second byte. The narrower ones below shut out overlong forms (after e0 and f0),
  // surrogates (after ed) and values past U+10FFFF (after f4).
  unsigned lo = 0x80, hi = 0xbf;
  size_t more = 0;
  if (c >= 0xc2 && c <= 0xdf) {
    more = 1;
  } else if (c >= 0xe0 && c <= 0xef) {
    more = 2;
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    more = 3;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  } else {
    return {1, false};
  }
  // A bad second byte is not consumed but read again as a start of its own: ed a0 80 makes three
  // steps of one byte.
  if (byte(i + 1) < lo || byte(i + 1) > hi) return {1, false};
  size_t good = 2;  // bytes of a well-formed prefix
  while (good <= more && (byte(i + good) & 0xc0) == 0x80) ++good;
  // For e2 82 at the end of the text, `good` stops at 2 where 3 are needed: one ill-formed step of
  // two bytes.
  return {good, good == more + 1};
}

}  // namespace

std::string formatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  bool neg = ns < 0;
  // Negating the lowest int64_t would overflow; adding 1 first and giving it back in unsigned
  // arithmetic covers that value too.
  uint64_t u = neg ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  std::string out;
  if (u < 1000000000ULL) {
    // Below one second: ns, µs or ms with a fraction.
    if (u < 1000ULL) {
      out = std::to_string(u) + "ns";
    } else if (u < 1000000ULL) {
      out = fraction(u, 3) + "µs";
    } else {
      out = fraction(u, 6) + "ms";
    }
  } else {
    // For 90.25 s this leaves 30250000000 ns, printed as "30.25s", and one minute goes in front:
    // "1m30.25s". Hours are the largest unit, so a day reads "24h0m0s".
    uint64_t secNs = u % 60000000000ULL;  // seconds part with its fraction, in ns
    uint64_t minutes = u / 60000000000ULL;
    out = fraction(secNs, 9) + "s";
    if (minutes > 0) {
      uint64_t hours = minutes / 60;
      out = std::to_string(minutes % 60) + "m" + out;
      if (hours > 0) out = std::to_string(hours) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

std::string clipText(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // text[end] is the first byte dropped; if it continues a character, the cut would split that
  // character. "ab€" with limit 3 backs off to 2 and gives "ab… (5 bytes)". The note comes on top
  // of `limit`.
  size_t end = limit;
  // Back off continuation bytes so no character is split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return fmt::format("{}… ({} bytes)", text.substr(0, end), text.size());
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\x{:02x}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Multi-byte UTF-8: copy a valid sequence, escape stray bytes one by one.
    int len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    bool valid = len > 0 && i + len <= text.size();
    // The mask keeps the lead byte's payload: 0x1f, 0x0f or 0x07 for lengths 2, 3 and 4.
    uint32_t cp = valid ? (c & (0xff >> (len + 1))) : 0;
    for (int k = 1; valid && k < len; ++k) {
      auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xc0) != 0x80) valid = false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    if (valid) {
      static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      // Bit patterns alone would let overlong forms through: c0 af decodes to 0x2f, below the 0x80
      // minimum for two bytes.
      valid = cp >= kMin[len] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
    }
    if (!valid) {
      out += fmt::format("\\x{:02x}", c);
      // Only the lead byte is skipped, so a good character right after it is still found.
      ++i;
      continue;
    }
    // Valid but invisible or line-breaking characters: the line and paragraph separators, the byte
    // order mark and the C1 controls.
    if (cp == 0x2028 || cp == 0x2029 || cp == 0xfeff || (cp >= 0x80 && cp < 0xa0)) {
      out += fmt::format("\\u{:04x}", cp);
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string_view trimSpace(std::string_view text) {
  auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  // A view into the caller's text, which must outlive it; text of white space alone gives an empty
  // view.
  return text;
}

std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  // The cast matters: std::tolower is undefined for the negative values a plain char can hold.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool isWellFormedUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const Utf8Step step = utf8StepAt(text, i);
    if (!step.whole) return false;
    i += step.length;
  }
  return true;
}

std::string repairUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) {
    const Utf8Step step = utf8StepAt(text, i);
    if (step.whole) {
      out.append(text.substr(i, step.length));
    } else {
      // U+FFFD in UTF-8, once per ill-formed step. It can be longer than the bytes it replaces, so
      // the result may outgrow the input.
      out += "\xEF\xBF\xBD";
    }
    i += step.length;
  }
  return out;
}

}  // namespace velmor::base
