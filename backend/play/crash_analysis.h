// Explaining an abnormal end of the game: a title, a message with the likely causes and an
// optional suggestion, chosen by the exit code and extended with the key lines of a crash
// report the game wrote in the last 30 seconds. Launcher::analyzeGameCrash puts them
// together (implemented in crash_analysis.cpp).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmor::backend {

struct CrashAnalysis {
  int exitCode = -1;        // -1 when the game did not end with an exit status
  std::string message;      // the modal's message
  std::string title;        // the modal's title (supervision puts "❌ " before it)
  std::string crashReport;  // the recent crash report's full text, or ""
  std::string suggestion;   // shown as a warning status after "🔧 ", or ""
};

// A crash report counts only when it was modified at most this long ago.
inline constexpr std::chrono::seconds kRecentCrashReportWindow{30};

// The exit code in a wait error's text: the number after "exit status " at its start;
// 0 when the text mentions "exit status" elsewhere; -1 when there is no error or it does
// not mention it (an end by a signal).
int crashExitCode(const std::optional<base::Error>& waitError);

// The key lines of a crash report ("Description:" lines, short exception lines, "Caused
// by:" lines, within the summary limits), joined by line feeds; "" when none.
std::string extractCrashSummary(std::string_view text);

// The newest crash report in the "crash-reports" folder of the game instance at
// `instanceDir`, when it was written in the last 30 seconds; otherwise "".
std::string readLatestCrashReport(const std::filesystem::path& instanceDir);

}  // namespace velmor::backend
