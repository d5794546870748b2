/*
 * Sends log lines to standard output and, after a successful initLogger, to a file as well. The
 * current logger is shared by all threads behind a mutex: logLine copies the pointer under the
 * lock and writes outside it, while initLogger builds a complete replacement and then swaps it in.
 * A thread still writing through the previous logger keeps it alive with its own copy.
 */
#include "base/log.h"

#include <fcntl.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

#include "base/files.h"

namespace velmor::base {
namespace {

constexpr const char* kPattern = "%Y/%m/%d %H:%M:%S %s:%#: %v";

std::shared_ptr<spdlog::logger> makeLogger(std::vector<spdlog::sink_ptr> sinks) {
  auto logger = std::make_shared<spdlog::logger>("velmor", sinks.begin(), sinks.end());
  logger->set_pattern(kPattern, spdlog::pattern_time_type::local);
  logger->set_level(spdlog::level::info);
  // logLine writes at info level, so each line is flushed at once instead of waiting in a buffer
  // that a crash would lose.
  logger->flush_on(spdlog::level::info);
  return logger;
}

std::mutex gLoggerMutex;
// Hands out a reference to the shared pointer itself, so callers hold gLoggerMutex while using it.
// Being built on first use, it lets lines be logged before initLogger runs.
std::shared_ptr<spdlog::logger>& currentLogger() {
  static std::shared_ptr<spdlog::logger> logger =
      makeLogger({std::make_shared<spdlog::sinks::stdout_sink_mt>()});
  return logger;
}

std::shared_ptr<spdlog::logger> snapshot() {
  std::lock_guard lock(gLoggerMutex);
  return currentLogger();
}

}  // namespace

void initLogger(const std::filesystem::path& dir) {
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stdout_sink_mt>()};
  const auto path = dir / "app.log";
  if (Status st = makeDirs(dir); !st) {
    std::printf("Failed to create app directory: %s\n", st.error().message().c_str());
    std::fflush(stdout);
  } else {
    // Create it first so a new log gets rw-r--r--; spdlog then appends.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      std::printf("Failed to open log file: %s\n",
                  fileError("open", path, errno).message().c_str());
      std::fflush(stdout);
    } else {
      ::close(fd);
      try {
        sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.string(), false));
      } catch (const spdlog::spdlog_ex& e) {
        std::printf("Failed to open log file: %s\n", e.what());
        std::fflush(stdout);
      }
    }
  }
  {
    std::lock_guard lock(gLoggerMutex);
    currentLogger() = makeLogger(std::move(sinks));
  }
  // Logged only after the block above has released gLoggerMutex: VLOG reaches snapshot, which
  // locks the same non-recursive mutex and would otherwise deadlock.
  VLOG("==== Launcher started ====");
}

void logLine(const char* file, int line, std::string_view message) {
  snapshot()->log(spdlog::source_loc{file, line, ""}, spdlog::level::info, message);
}

}  // namespace velmor::base
