/*
 * Turns the error from waiting on the game into text for the player. analyzeGameCrash first takes
 * the exit code from that error and the text of a fresh crash report, then picks title and message
 * by the code. Whatever the code, a report with key lines has them added at the end of the
 * message. The free functions keep no state, but analyzeGameCrash may mark Java for a new
 * download, so calling it does more than return a result.
 */
#include "backend/play/crash_analysis.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include "backend/java/java.h"
#include "backend/play/game_instance.h"
#include "backend/play/launcher.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "internal/env/env.h"

namespace velmor::backend {

namespace fs = std::filesystem;

namespace {

constexpr int kAccessViolation = -1073741819;     // 0xC0000005 as a signed 32-bit number
constexpr int kStackBufferOverrun = -1073740791;  // 0xC0000409
// The length is in bytes after trimming; both counts are compared with the whole summary so far,
// not with lines of one sort.
constexpr size_t kExceptionLineLimit = 200;
constexpr size_t kExceptionLinesStop = 3;
constexpr size_t kCausedByLinesLimit = 5;

}  // namespace

int crashExitCode(const std::optional<base::Error>& waitError) {
  if (!waitError) return -1;
  std::string_view text = waitError->message();
  if (text.find("exit status") == std::string_view::npos) return -1;
  constexpr std::string_view kPrefix = "exit status";
  if (!text.starts_with(kPrefix)) return 0;
  text.remove_prefix(kPrefix.size());
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // No digits, or a number beyond 64 bits, gives 0, which analyzeGameCrash answers with its
  // default text. Text after the digits is ignored.
  if (ec != std::errc() || end == text.data()) return 0;
  // Windows status codes arrive unsigned; they are compared as signed 32-bit numbers.
  if (value < INT32_MIN || value > static_cast<int64_t>(UINT32_MAX)) return 0;
  // Going through uint32_t keeps the low 32 bits: 3221225477 becomes -1073741819 and matches
  // kAccessViolation, while a value that is already negative, such as -1, stays as it is.
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

std::string extractCrashSummary(std::string_view text) {
  std::vector<std::string_view> summary;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = base::trimSpace(text.substr(pos, end - pos));
    pos = end + 1;

    if (line.starts_with("Description:")) summary.push_back(line);
    if (line.find("Exception") != std::string_view::npos && line.size() < kExceptionLineLimit) {
      summary.push_back(line);
      // Only an exception line ends the search, but the count includes everything gathered: a
      // plain "Description:" line and two exception lines make 3, so no "Caused by:" line after
      // them is read.
      if (summary.size() >= kExceptionLinesStop) break;
    }
    if (line.starts_with("Caused by:") && summary.size() < kCausedByLinesLimit) {
      summary.push_back(line);
    }
  }
  std::string out;
  for (size_t i = 0; i < summary.size(); ++i) {
    if (i > 0) out += '\n';
    out += summary[i];
  }
  return out;
}

std::string readLatestCrashReport(const fs::path& instanceDir) {
  const fs::path folder = crashReportsDirOf(instanceDir);
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  // A missing folder sets ec at once, and an error midway discards the partial list; both end in
  // "".
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec) return "";
  // Directory order is unspecified; sorting by name makes the tie rule below pick the same file
  // every time.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().native() < b.path().filename().native();
  });

  std::optional<fs::path> newest;
  fs::file_time_type newestTime;
  for (const auto& entry : entries) {
    if (!entry.path().filename().native().starts_with("crash-")) continue;
    std::error_code statEc;
    if (entry.is_directory(statEc) || statEc) continue;
    auto modified = entry.last_write_time(statEc);
    if (statEc) continue;
    // Strictly later only: on a tie the name that sorts first stays.
    if (!newest || modified > newestTime) {
      newest = entry.path();
      newestTime = modified;
    }
  }
  if (!newest) return "";
  // Only the newest report is judged, with no fallback to an older one. An age of exactly 30
  // seconds still counts, and so does a time ahead of the clock, whose age is negative.
  if (fs::file_time_type::clock::now() - newestTime > kRecentCrashReportWindow) return "";
  auto content = base::readFile(*newest);
  if (!content) return "";
  VLOGF("Read crash report: {}", newest->filename().string());
  return std::move(*content);
}

CrashAnalysis Launcher::analyzeGameCrash(const std::optional<base::Error>& waitError) {
  CrashAnalysis result;
  result.exitCode = crashExitCode(waitError);
  result.crashReport = readLatestCrashReport(gameInstanceDir(folders_));

  switch (result.exitCode) {
    case kAccessViolation:
      result.title = "Bellek erişim hatası";
      result.message =
          "Minecraft bellek hatası verdi (Access Violation)\n\n"
          "Olası nedenler:\n"
          "• Grafik sürücüsü sorunu - Sürücüleri güncelleyin\n"
          "• Yetersiz RAM\n"
          "• Mod uyumsuzluğu\n";
      break;
    case kStackBufferOverrun:
      result.title = "Stack taşması hatası";
      result.message =
          "Minecraft stack hatası verdi\n\n"
          "Bu genellikle mod uyumsuzluğundan kaynaklanır.\n"
          "Kullanıcı modlarını devre dışı bırakmayı deneyin.";
      break;
    case 1:
      result.title = "Java hatası (Exit Code 1)";
      result.message =
          "Minecraft başlatılamadı (Exit Code 1)\n\n"
          "Olası nedenler:\n"
          "• Yetersiz RAM - Ayarlardan RAM miktarını düşürün\n"
          "• Java uyumsuzluğu - Java yeniden yüklenecek\n"
          "• Mod çakışması - Modları devre dışı bırakın\n"
          "• Antivirus engeli - Launcher'ı beyaz listeye ekleyin\n";
      // Exit code 1 alone is not enough: without a recent report the text is empty, nothing
      // matches and Java stays unmarked.
      if (result.crashReport.find("java") != std::string::npos ||
          result.crashReport.find("Java") != std::string::npos) {
        result.suggestion = "Java sorunu tespit edildi";
        with_.java.markJavaForRedownload();
      }
      break;
    default:
      // Reached by -1, 0 and other codes without a text of their own. Without a wait error there
      // is nothing to quote, hence the two openings.
      result.title = "Oyun beklenmedik şekilde kapandı";
      result.message =
          waitError ? "Minecraft başlatıldı ancak hemen kapandı:\n" + waitError->message() + "\n\n"
                    : "Minecraft beklenmedik şekilde kapandı.\n\n";
      result.message +=
          "Olası nedenler:\n"
          "• Java veya mod uyumsuzluğu\n"
          "• Yetersiz sistem kaynakları\n"
          "• Grafik sürücüsü sorunu";
      break;
  }

  if (!result.crashReport.empty()) {
    std::string summary = extractCrashSummary(result.crashReport);
    if (!summary.empty()) result.message += "\n\n📋 Crash Raporu:\n" + summary;
  }
  return result;
}

}  // namespace velmor::backend
