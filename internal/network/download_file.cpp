#include "internal/network/download_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include "base/atomic_file.h"
#include "base/digest.h"
#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace velmor::network {
namespace {

namespace fs = std::filesystem;

// Bodies are gathered into this much before each write, so a file costs few system calls.
// A smaller file never has a byte on disk before it is complete.
constexpr size_t kWriteBuffer = 1024 * 1024;
// An error page is read to its end (keeping the connection usable) up to this size.
constexpr size_t kMaxDiscardedBody = 1024 * 1024;
// Bytes an attempt must add to a kept partial file for its failure not to count as a retry.
constexpr int64_t kProgressWorthATry = 1024 * 1024;
// The side file is small; anything larger is not one of ours.
constexpr size_t kMaxSideFile = 64 * 1024;

std::atomic<int64_t> gBackoffMs{1000};
std::atomic<int64_t> gMaxRetryAfterMs{30000};

char* threadBuffer() {
  static thread_local std::unique_ptr<char[]> buffer(new char[kWriteBuffer]);
  return buffer.get();
}

struct Failure {
  DownloadStep step;
  base::Error error;
};

// Where a kept partial file's bytes came from.
struct ResumePoint {
  int64_t bytes = 0;      // at least this many bytes of the partial file belong to it
  std::string validator;  // the first reply's ETag, else its Last-Modified; may be empty
};

// What one request left for the next one.
struct Outcome {
  DownloadResult result;
  bool transient = false;  // worth another try after a back-off
  bool startOver = false;  // the kept bytes were of no use: try again from byte 0 at once
  bool silent = false;     // the server stopped sending (a stall or another time-out)
  bool continued = false;  // a 206 went on from the kept bytes
  int64_t askedFrom = 0;   // the kept bytes the request asked to continue
  std::optional<std::chrono::seconds> retryAfter;
};

// Opens the temporary file of one transfer and gives it its permission bits.
std::optional<Failure> openFile(base::AtomicFile& file, const DownloadOptions& options,
                                bool keepContent) {
  const fs::path& path = file.target();
  const std::string quoted = base::quote(path.string());
  if (path.has_parent_path()) {
    if (base::Status st = base::makeDirs(path.parent_path()); !st) {
      return Failure{DownloadStep::kCreateFolder,
                     base::wrap("create directory for file " + quoted, st.error())};
    }
  }
  // An existing file keeps its permissions, as if it had been truncated in place.
  const uint32_t existing = options.keepExistingMode ? base::regularFileMode(path) : 0;
  base::AtomicFile::Options fileOptions{.createMode = options.createMode,
                                        .tempSuffix = options.tempSuffix,
                                        .keepContent = keepContent};
  if (base::Status st = file.open(fileOptions); !st) {
    return Failure{DownloadStep::kCreateFile, base::wrap("create file " + quoted, st.error())};
  }
  const uint32_t mode = options.fileMode != 0 ? options.fileMode : existing;
  if (mode != 0) {
    if (base::Status st = file.setMode(mode); !st) {
      return Failure{DownloadStep::kPermissions,
                     base::wrap("set permissions for file " + quoted, st.error())};
    }
  }
  return std::nullopt;
}

// Read as the partial file is opened: never through a link, never waiting on a FIFO, and only
// from a regular file.
std::optional<std::string> readSideFile(const fs::path& side) {
  base::UniqueFd fd(
      ::open(side.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string text;
  char chunk[4096];
  while (text.size() <= kMaxSideFile) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(chunk, static_cast<size_t>(n));
  }
  return std::nullopt;
}

// The side file names the address and the expected digest too, so a partial file is never
// continued with the bytes of something else.
std::optional<ResumePoint> loadResumePoint(const fs::path& side, const std::string& url,
                                           const std::string& digest) {
  std::optional<std::string> text = readSideFile(side);
  if (!text) return std::nullopt;
  auto json = base::parseJson(*text);
  if (!json || !json->is_object()) return std::nullopt;
  const base::Json& j = *json;
  auto field = [&](const char* key) { return j.contains(key) ? j.at(key) : base::Json(); };
  if (!field("url").is_string() || field("url").get<std::string>() != url) return std::nullopt;
  if (!field("digest").is_string() || field("digest").get<std::string>() != digest) {
    return std::nullopt;
  }
  if (!field("validator").is_string() || !field("bytes").is_number_integer()) return std::nullopt;
  ResumePoint point{field("bytes").get<int64_t>(), field("validator").get<std::string>()};
  if (point.bytes < 0) return std::nullopt;
  return point;
}

void saveResumePoint(const fs::path& side, const std::string& url, const std::string& digest,
                     const ResumePoint& point) {
  const base::Json j = {
      {"url", url}, {"digest", digest}, {"validator", point.validator}, {"bytes", point.bytes}};
  // Best effort: without it the next run starts over.
  (void)base::writeFile(side, base::toJsonText(j));
}

// A "bytes first-last/length" range; length -1 for "*".
struct ContentRange {
  int64_t first = 0;
  int64_t last = 0;
  int64_t length = -1;
};

std::optional<int64_t> wholeNumber(std::string_view text) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < 0) {
    return std::nullopt;
  }
  return n;
}

std::optional<ContentRange> parseContentRange(std::string_view value) {
  value = base::trimSpace(value);
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  const size_t dash = value.find('-');
  const size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  auto first = wholeNumber(value.substr(0, dash));
  auto last = wholeNumber(value.substr(dash + 1, slash - dash - 1));
  const std::string_view lengthText = value.substr(slash + 1);
  auto length = lengthText == "*" ? std::optional<int64_t>(-1) : wholeNumber(lengthText);
  if (!first || !last || !length || *last < *first) return std::nullopt;
  return ContentRange{*first, *last, *length};
}

// The validator a reply names its file by. A weak ETag never matches an If-Range: the date
// serves better then.
std::string validatorOf(const base::HttpResponse& head) {
  std::string validator = head.header("ETag");
  if (validator.empty() || validator.starts_with("W/")) validator = head.header("Last-Modified");
  return validator;
}

bool retryableStatus(int status) {
  return status >= 500 || status == 408 || status == 429;
}

// A refusal that says "not now" rather than "not this": the kept bytes are still good.
bool passingStatus(int status) {
  return status == 408 || status == 429 || status == 503;
}

bool stopped(const DownloadOptions& options) {
  return options.stop != nullptr && options.stop->load(std::memory_order_relaxed);
}

// One request. `point` carries what is known about the partial file from one attempt to
// the next; it is read from the side file when unknown.
Outcome transfer(const std::string& url, const fs::path& path, const DownloadOptions& options,
                 std::optional<ResumePoint>& point, bool& pointLoaded,
                 std::chrono::milliseconds stallLimit) {
  // `pointLoaded`: the side file was read once in this call; later attempts go by `point`.
  // `stallLimit`: the request's, when not 0.
  Outcome out;
  DownloadResult& result = out.result;
  auto fail = [&](DownloadStep step, base::Error error) {
    result.failedStep = step;
    result.status = std::move(error);
  };

  const bool resume = options.resume && !options.tempSuffix.empty();
  fs::path part = path;
  part += options.tempSuffix;
  fs::path side = part;
  side += kResumeSuffix;
  base::AtomicFile file(path);
  auto newHasher = [&]() -> std::optional<base::Hasher> {
    if (!options.digest) return std::nullopt;
    return base::Hasher(*options.digest);
  };
  std::optional<base::Hasher> hasher = newHasher();
  char* buffer = threadBuffer();
  size_t buffered = 0;
  std::optional<Failure> local;  // a file error met inside the transfer
  std::optional<base::Error> badReply;
  std::optional<base::Error> noRoom;
  bool gotHead = false;
  bool refused = false;
  bool tooLarge = false;
  size_t discarded = 0;
  int64_t offset = 0;  // bytes kept from an earlier transfer
  // Without a validator the server cannot tell whether its file changed; only a digest can.
  auto resumable = [&](const ResumePoint& p) {
    return !p.validator.empty() || !options.expectedDigest.empty();
  };
  auto exceeds = [&](int64_t length) {
    return options.maxLength >= 0 && length > options.maxLength;
  };
  auto onDisk = [&] { return file.kept() + file.written(); };
  auto ours = [&] { return file.isOpen() && file.tempPath() == part; };
  // Whether this attempt may have a side file to clean up: most downloads never make one.
  bool sideMayExist = false;
  auto forget = [&] {
    if (ours() && sideMayExist) (void)base::removeFile(side);
    point.reset();
    file.discard();
  };

  auto flush = [&]() -> bool {
    if (buffered == 0) return true;
    if (hasher) hasher->update(buffer, buffered);
    base::Status st = file.write(std::string_view(buffer, buffered));
    buffered = 0;
    if (!st) {
      local = Failure{DownloadStep::kWrite, st.error()};
      return false;
    }
    return true;
  };

  base::RequestOptions request = options.request;
  if (request.stop == nullptr) request.stop = options.stop;  // also ends a transfer that stalls
  if (stallLimit.count() > 0) request.stallTimeout = stallLimit;

  // A partial file left by an earlier attempt: opened (never through a link) and, when what
  // is known about it holds, continued where it ends.
  std::error_code ec;
  if (resume && fs::symlink_status(part, ec).type() != fs::file_type::not_found) {
    if (auto failure = openFile(file, options, true)) {
      fail(failure->step, std::move(failure->error));
      return out;
    }
    sideMayExist = true;
    if (!pointLoaded) {
      pointLoaded = true;
      point = loadResumePoint(side, url, options.expectedDigest);
    }
    if (ours() && file.kept() > 0 && point && resumable(*point) && file.kept() >= point->bytes) {
      offset = file.kept();
      if (hasher) {
        // The digest covers the whole file: the kept bytes first.
        for (int64_t at = 0; at < offset;) {
          auto n = file.readAt(buffer, kWriteBuffer, at);
          if (!n || *n == 0) {
            offset = 0;
            break;
          }
          hasher->update(buffer, *n);
          at += static_cast<int64_t>(*n);
        }
      }
    }
    if (offset == 0 && file.kept() > 0) {
      // Never trusted: it starts over.
      point.reset();
      hasher = newHasher();
      if (base::Status st = file.restart(); !st) {
        fail(DownloadStep::kCreateFile,
             base::wrap("create file " + base::quote(path.string()), st.error()));
        return out;
      }
    }
    if (offset > 0) {
      request.headers.emplace_back("Range", fmt::format("bytes={}-", offset));
      if (!point->validator.empty()) request.headers.emplace_back("If-Range", point->validator);
    }
  }
  result.resumedFrom = offset;
  result.received = offset;
  out.askedFrom = offset;

  base::StreamHandler handler;
  handler.onResponse = [&](const base::HttpResponse& head) {
    gotHead = true;
    result.httpStatus = head.status;
    result.contentType = head.header("Content-Type");
    bool partial = false;
    if (offset > 0 && head.status == 206) {
      const std::string range = head.header("Content-Range");
      const std::optional<ContentRange> got = parseContentRange(range);
      const std::string quotedUrl = base::quote(base::clipText(url));
      if (!got || got->first != offset) {
        badReply = base::Error(fmt::format("GET {}: Content-Range {} does not start at byte {}",
                                           quotedUrl, base::quote(base::clipText(range)), offset));
        out.startOver = true;
        return false;
      }
      // The rest must run to the end of the very file the kept bytes came from.
      const int64_t expected = options.expectedLength;
      const bool toTheEnd =
          got->length >= 0 && got->last == got->length - 1 &&
          (expected < 0 || got->length == expected) &&
          (head.contentLength < 0 || head.contentLength == got->last - offset + 1);
      if (!toTheEnd) {
        badReply = base::Error(fmt::format("GET {}: Content-Range {} is not the rest of the file",
                                           quotedUrl, base::quote(base::clipText(range))));
        out.startOver = true;
        return false;
      }
      if (!point->validator.empty() && validatorOf(head) != point->validator) {
        badReply = base::Error(
            fmt::format("GET {}: the file changed since its first {} bytes", quotedUrl, offset));
        out.startOver = true;
        return false;
      }
      partial = true;
      out.continued = true;
    } else if (offset > 0 && head.status == 416) {
      badReply = base::Error(fmt::format("GET {}: range from byte {} not satisfiable",
                                         base::quote(base::clipText(url)), offset));
      out.startOver = true;
      return false;
    } else if (resume && offset == 0 && head.status == 206) {
      badReply = base::Error(fmt::format("GET {}: partial content to a request for all of it",
                                         base::quote(base::clipText(url))));
      out.transient = true;
      return false;
    }
    refused =
        !partial && (options.acceptStatus ? !options.acceptStatus(head.status) : !head.isSuccess());
    if (refused) {
      out.retryAfter = base::parseRetryAfter(head.header("Retry-After"));
      return true;  // read the (small) error page to its end; no file is touched
    }
    if (!partial && offset > 0) {
      // The whole file instead of the rest: it starts over.
      offset = 0;
      result.received = 0;
      result.resumedFrom = 0;
      hasher = newHasher();
      if (base::Status st = file.restart(); !st) {
        local = Failure{DownloadStep::kWrite, st.error()};
        return false;
      }
    }
    result.declaredLength = head.contentLength >= 0 ? offset + head.contentLength : -1;
    if (exceeds(result.declaredLength)) {
      tooLarge = true;
      return false;
    }
    if (options.checkRoom && result.declaredLength >= 0) {
      if (base::Status st = options.checkRoom(result.declaredLength - offset); !st) {
        noRoom = st.error();
        return false;
      }
    }
    if (!file.isOpen()) {
      local = openFile(file, options, false);
      if (local) return false;
    }
    if (resume && !partial) {
      point = ResumePoint{0, validatorOf(head)};
      // A file that reaches the disk before it is complete says where it came from at once,
      // so even a killed run can be resumed.
      const bool large =
          result.declaredLength < 0 || result.declaredLength > static_cast<int64_t>(kWriteBuffer);
      if (large && ours() && resumable(*point)) {
        saveResumePoint(side, url, options.expectedDigest, *point);
        sideMayExist = true;
      }
    }
    return true;
  };
  handler.onData = [&](std::string_view chunk) {
    if (stopped(options)) return false;
    if (refused) {
      discarded += chunk.size();
      return discarded <= kMaxDiscardedBody;
    }
    result.received += static_cast<int64_t>(chunk.size());
    if (exceeds(result.received)) {
      tooLarge = true;
      return false;
    }
    while (!chunk.empty()) {
      size_t n = std::min(chunk.size(), kWriteBuffer - buffered);
      std::memcpy(buffer + buffered, chunk.data(), n);
      buffered += n;
      chunk.remove_prefix(n);
      if (buffered == kWriteBuffer && !flush()) return false;
    }
    if (options.onProgress) {
      options.onProgress(result.received, options.expectedLength >= 0 ? options.expectedLength
                                                                      : result.declaredLength);
    }
    return true;
  };

  base::Result<base::HttpResponse> response =
      base::defaultHttpClient().getStream(url, handler, request);

  // What is on disk is kept for the next attempt when it can be continued, else removed.
  auto keepOrForget = [&] {
    if (!resume || !ours() || !point || !resumable(*point) || !flush() || onDisk() == 0) {
      return forget();
    }
    point->bytes = onDisk();
    saveResumePoint(side, url, options.expectedDigest, *point);
    file.keep();
  };

  if (noRoom) {
    fail(DownloadStep::kWrite, std::move(*noRoom));
    keepOrForget();
    return out;
  }
  if (local) {
    fail(local->step, std::move(local->error));
    forget();  // a full disk is not filled further
    return out;
  }
  if (tooLarge) {
    fail(DownloadStep::kTooLarge,
         base::Error(fmt::format("file larger than {} bytes", options.maxLength),
                     base::kErrTooLarge));
    forget();
    return out;
  }
  if (badReply) {
    fail(DownloadStep::kTransfer, std::move(*badReply));
    forget();
    return out;
  }
  if (refused) {
    // The final URL is only known once the transfer completed.
    std::string finalUrl =
        response.ok() && !response->effectiveUrl.empty() ? response->effectiveUrl : url;
    fail(DownloadStep::kStatus, HTTPStatusError{finalUrl, "GET", result.httpStatus}.error());
    out.transient = retryableStatus(result.httpStatus);
    if (offset > 0 && passingStatus(result.httpStatus)) {
      keepOrForget();
      return out;
    }
    // A server that refuses the rest for any other reason may never give it: all of it is
    // asked for at once.
    out.startOver = offset > 0;
    forget();
    return out;
  }
  // A body cut short is reported by its length when a length was promised.
  int64_t expected = options.expectedLength;
  if (expected < 0 && options.requireDeclaredLength && result.declaredLength > 0) {
    expected = result.declaredLength;
  }
  // A transfer that went silent or was stopped says so; a body that ended early is told by
  // its length.
  const bool interrupted = !response && (response.error().is(base::kErrTimeout) ||
                                         response.error().is(base::kErrAborted));
  if (gotHead && expected >= 0 && result.received != expected && !interrupted) {
    fail(DownloadStep::kLength,
         base::Error(fmt::format("incomplete download: expected {} bytes, got {} bytes", expected,
                                 result.received)));
    out.transient = !stopped(options);
    keepOrForget();
    return out;
  }
  if (!response) {
    fail(gotHead ? DownloadStep::kTransfer : DownloadStep::kRequest, response.error());
    out.silent = response.error().is(base::kErrTimeout);
    out.transient = !stopped(options) && (response.error().is(base::kErrTimeout) ||
                                          response.error().is(base::kErrNetwork));
    keepOrForget();
    return out;
  }
  if (!file.isOpen()) {
    if (auto failure = openFile(file, options, false)) {
      fail(failure->step, std::move(failure->error));
      return out;
    }
  }
  if (!flush()) {
    fail(local->step, std::move(local->error));
    forget();
    return out;
  }
  if (hasher) result.digest = hasher->hexDigest();
  const bool mismatch = !options.expectedDigest.empty() && result.digest != options.expectedDigest;
  auto checksumError = [&] { return base::Error("invalid checksum from " + base::quote(url)); };
  if (mismatch && (options.rejectMismatch || result.resumedFrom > 0)) {
    // Bytes kept from before may be what is wrong: the next try takes all of it afresh.
    out.startOver = result.resumedFrom > 0;
    fail(DownloadStep::kChecksum, checksumError());
    forget();
    return out;
  }
  if (options.sync) {
    if (base::Status st = file.syncToDisk(); !st) {
      fail(DownloadStep::kSync, st.error());
      forget();
      return out;
    }
  }
  if (options.check) {
    if (base::Status st = options.check(file.tempPath()); !st) {
      fail(DownloadStep::kRejected, st.error());
      forget();
      return out;
    }
  }
  const bool renamed = ours();
  if (base::Status st = file.commit(); !st) {
    fail(file.committed() ? DownloadStep::kClose : DownloadStep::kRename, st.error());
  }
  if (renamed && sideMayExist) (void)base::removeFile(side);
  point.reset();
  if (result.ok() && mismatch) fail(DownloadStep::kChecksum, checksumError());
  return out;
}

std::chrono::milliseconds backoffBefore(int retry) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  const double base =
      static_cast<double>(gBackoffMs.load()) * static_cast<double>(1 << (retry - 1));
  const double jitter = std::uniform_real_distribution<double>(0.0, 0.5)(rng);
  return std::chrono::milliseconds(static_cast<int64_t>(base * (1.0 + jitter)));
}

// False when the stop flag ended the wait.
bool waitUnlessStopped(std::chrono::milliseconds delay, const DownloadOptions& options) {
  const auto until = std::chrono::steady_clock::now() + delay;
  while (!stopped(options)) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(10)));
  }
  return false;
}

}  // namespace

RetryTiming retryTiming() {
  return RetryTiming{std::chrono::milliseconds(gBackoffMs.load()),
                     std::chrono::milliseconds(gMaxRetryAfterMs.load())};
}

void setRetryTiming(RetryTiming timing) {
  gBackoffMs.store(timing.backoff.count());
  gMaxRetryAfterMs.store(timing.maxRetryAfter.count());
}

DownloadResult DownloadFile(const std::string& url, const std::filesystem::path& path,
                            const DownloadOptions& options) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  std::optional<ResumePoint> point;
  bool pointLoaded = false;
  bool startedOver = false;
  int retries = 0;
  // A server that went silent once may do it again: from then on the file gets half a stall
  // limit more in all, so a stall costs about one limit and a half, not one per attempt.
  const milliseconds stallLimit = options.request.stallTimeout.count() > 0
                                      ? options.request.stallTimeout
                                      : base::httpStallLimit();
  std::optional<Clock::time_point> stallDeadline;
  auto timeLeft = [&] { return std::chrono::ceil<milliseconds>(*stallDeadline - Clock::now()); };
  // The most bytes of the file this call ever held: only going past it is progress.
  int64_t mostHeld = 0;
  int64_t knownSize = options.expectedLength;
  // Each attempt that uses up no retry must carry the file a megabyte further, so a file
  // gets no more attempts than its megabytes besides the retries; the one start from byte 0
  // is a fresh file's first attempt.
  auto attemptsAllowed = [&] {
    int64_t most = int64_t{options.retries} + 1 + (startedOver ? 1 : 0);
    if (knownSize > 0) most += (knownSize + kProgressWorthATry - 1) / kProgressWorthATry;
    return most;
  };
  DownloadResult last;  // of the attempt before
  for (int attempt = 1;; ++attempt) {
    milliseconds limit(0);
    if (stallDeadline) {
      limit = std::min(stallLimit, timeLeft());
      if (limit.count() <= 0) return last;
    }
    Outcome out = transfer(url, path, options, point, pointLoaded, limit);
    out.result.attempts = attempt;
    if (out.result.ok() || stopped(options)) return std::move(out.result);
    if (out.silent && !stallDeadline) stallDeadline = Clock::now() + stallLimit / 2;
    if (options.expectedLength < 0 && out.result.declaredLength >= 0) {
      knownSize = out.result.declaredLength;
    }
    // Progress is a continuation of the kept bytes that took the file a good stretch past
    // anything it held before; a reply of all of it (a server without ranges, or one whose
    // file changed) starts from nothing and proves nothing.
    const int64_t held = point ? point->bytes : 0;
    const int64_t before = std::max(mostHeld, out.askedFrom);
    const bool advanced = out.continued && held - before >= kProgressWorthATry;
    mostHeld = std::max(before, held);
    const bool budgetLeft = !stallDeadline || timeLeft().count() > 0;
    const std::string reason = out.result.status.error().message();
    if (out.startOver && !startedOver && budgetLeft) {
      // Once, at once: the server is fine, the kept bytes were not.
      startedOver = true;
      VLOGF("Download of {} starts over from byte 0: {}", base::clipText(url), reason);
      last = std::move(out.result);
      continue;
    }
    if (!(out.transient || out.startOver) || attempt >= attemptsAllowed()) {
      return std::move(out.result);
    }
    if (advanced) {
      // A link that breaks every few megabytes still brings a large file home: the next
      // attempt goes on at once, retries spent or not.
      VLOGF("Download of {} broke off at byte {}, going on: {}", base::clipText(url), held, reason);
      last = std::move(out.result);
      continue;
    }
    if (retries >= options.retries) return std::move(out.result);
    std::chrono::milliseconds delay = backoffBefore(retries + 1);
    if (out.retryAfter) {
      // Compared in seconds: a date far ahead does not fit in milliseconds.
      const milliseconds cap(gMaxRetryAfterMs.load());
      const milliseconds asked = *out.retryAfter > std::chrono::floor<std::chrono::seconds>(cap)
                                     ? cap
                                     : milliseconds(*out.retryAfter);
      delay = std::max(delay, asked);
    }
    // No attempt starts once the budget of a silent server is spent.
    if (stallDeadline && timeLeft() <= delay) return std::move(out.result);
    ++retries;
    VLOGF("Download of {} failed, retry {}/{} in {}: {}", base::clipText(url), retries,
          options.retries, base::formatDuration(delay), reason);
    if (options.onRetry) options.onRetry(retries, options.retries, out.result.status.error());
    if (!waitUnlessStopped(delay, options)) return std::move(out.result);
    last = std::move(out.result);
  }
}

base::Status DownloadFile(const DownloadEntry& entry, const std::atomic<bool>* stop) {
  return DownloadFile(entry, DownloadOptions{}, stop);
}

base::Status DownloadFile(const DownloadEntry& entry, DownloadOptions options,
                          const std::atomic<bool>* stop) {
  return DownloadEntryFile(entry, std::move(options), stop).status;
}

DownloadResult DownloadEntryFile(const DownloadEntry& entry, DownloadOptions options,
                                 const std::atomic<bool>* stop) {
  options.digest = entry.Sha1.empty() ? std::nullopt : std::optional(base::HashAlgorithm::kSha1);
  options.expectedDigest = entry.Sha1;
  options.fileMode = entry.FileMode;
  options.stop = stop;
  return DownloadFile(entry.URL, entry.Path, options);
}

}  // namespace velmor::network
