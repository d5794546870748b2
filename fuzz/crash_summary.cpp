// The crash summary: every line it gives is a line of the report (blanks trimmed) that is a
// "Description:" line, a short exception line or a "Caused by:" line, in the report's order;
// at most three exception lines are taken and "Caused by:" lines only while the summary is
// short.
#include <string>
#include <vector>

#include "backend/play/crash_analysis.h"
#include "base/text.h"
#include "fuzz/support/check.h"

using namespace velmor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view report(reinterpret_cast<const char*>(data), size);
  const std::string summary = backend::extractCrashSummary(report);
  if (summary.empty()) return 0;

  std::vector<std::string_view> source = fuzz::splitLines(report);
  size_t at = 0;
  size_t exceptions = 0;
  for (std::string_view line : fuzz::splitLines(summary)) {
    FUZZ_CHECK(!line.empty());
    FUZZ_CHECK(base::trimSpace(line) == line);
    // The report line that reads the same, at or after the previous one's (a line may be
    // taken twice, as a "Description:" line and as an exception line).
    while (at < source.size() && base::trimSpace(source[at]) != line) ++at;
    FUZZ_CHECK(at < source.size(), "summary line not in the report in order: {}", line);
    const bool description = line.starts_with("Description:");
    const bool exception = line.find("Exception") != std::string_view::npos && line.size() < 200;
    const bool causedBy = line.starts_with("Caused by:");
    FUZZ_CHECK(description || exception || causedBy, "unexpected line {}", line);
    if (exception && !description && !causedBy) ++exceptions;
  }
  FUZZ_CHECK(exceptions <= 3, "{} exception lines", exceptions);
  return 0;
}
