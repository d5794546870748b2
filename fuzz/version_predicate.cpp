// Version predicates and mod versions: the first field is a predicate, the rest a version.
// Parsing gives a predicate or an error that quotes it; versions order consistently; a
// semantic version always meets "=v", ">=v", "<=v", "~v" and "^v", never "<v" or ">v".
#include "internal/meta/fabric/version_predicate.h"

#include <string>

#include "fuzz/support/check.h"

using velmor::meta::compareModVersions;
using velmor::meta::ModVersion;
using velmor::meta::VersionPredicate;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmor::fuzz::Input input(data, size);
  const std::string_view predicateText = input.field();
  const std::string_view versionText = input.rest();

  const ModVersion version = ModVersion::parse(versionText);
  FUZZ_CHECK(version.text() == versionText);
  auto predicate = VersionPredicate::parse(predicateText);
  if (predicate) {
    const bool once = predicate->matches(version);
    FUZZ_CHECK(predicate->matches(versionText) == once);
  } else {
    FUZZ_CHECK(!predicate.error().message().empty());
  }

  const ModVersion other = ModVersion::parse(predicateText);
  const int forward = compareModVersions(predicateText, versionText);
  FUZZ_CHECK(forward == -compareModVersions(versionText, predicateText), "{} vs {}", predicateText,
             versionText);
  FUZZ_CHECK(compareModVersions(versionText, versionText) == 0);
  FUZZ_CHECK((forward == 0) == (other == version));

  // The text is cut at blanks by the predicate parser; only a version without them is a term.
  if (version.semantic() && versionText.find_first_of(" \t\r\n") == std::string_view::npos) {
    const std::string v(versionText);
    for (const char* op : {"=", ">=", "<=", "~", "^", ""}) {
      auto p = VersionPredicate::parse(op + v);
      FUZZ_CHECK(p.ok() && p->matches(version), "{}{}", op, v);
    }
    for (const char* op : {"<", ">"}) {
      auto p = VersionPredicate::parse(op + v);
      FUZZ_CHECK(p.ok() && !p->matches(version), "{}{}", op, v);
    }
  }
  return 0;
}
