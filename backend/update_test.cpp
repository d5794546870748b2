// The diagnostic download of the update file for support staff.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "backend/app.h"
#include "backend/maintenance.h"
#include "backend/updater.h"
#include "base/files.h"
#include "base/http.h"
#include "base/log.h"
#include "base/process.h"
#include "base/text.h"

namespace velmor::backend {

namespace fs = std::filesystem;

namespace {

// Reads up to `size` bytes; fewer only at the end of the file.
ssize_t readFully(int fd, unsigned char* data, size_t size) {
  // A single read may return less than asked, so the loop goes on until the buffer is full or the
  // file ends. On an error the bytes already read are not reported, only -1.
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

// Checks two signatures and nothing more: "MZ" at the start and "PE" with two zero bytes at the
// offset stored in header bytes 60 to 63. Without "MZ", the first byte only selects which error is
// returned.
base::Status validateWindowsExe(const fs::path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return base::wrap("dosya açılamadı", base::fileError("open", path, errno));
  unsigned char header[64] = {};
  ssize_t n = readFully(fd.get(), header, sizeof header);
  // The cast keeps the comparison signed, so a read error (-1) also lands here and is reported as
  // 0 bytes.
  if (n < static_cast<ssize_t>(sizeof header)) {
    return base::Error(
        fmt::format("dosya başlığı okunamadı (sadece {} byte okundu)", n < 0 ? 0 : n));
  }
  if (header[0] == 'M' && header[1] == 'Z') {
    // Little-endian: bytes 80 00 00 00 (hex) give 128, and 00 01 00 00 give 256. Each byte is
    // widened before its shift, because a byte of 0x80 or more shifted by 24 would not fit a
    // signed int.
    const uint32_t offset =
        static_cast<uint32_t>(header[60]) | static_cast<uint32_t>(header[61]) << 8 |
        static_cast<uint32_t>(header[62]) << 16 | static_cast<uint32_t>(header[63]) << 24;
    // Seeking past the end of a regular file succeeds, so an offset beyond the file shows up as a
    // short read of the signature below.
    if (::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
      return base::wrap("PE başlığına ulaşılamadı", base::fileError("seek", path, errno));
    }
    unsigned char sig[4] = {};
    if (readFully(fd.get(), sig, sizeof sig) != static_cast<ssize_t>(sizeof sig)) {
      return base::Error("PE başlığı okunamadı");
    }
    if (std::memcmp(sig, "PE\0\0", 4) != 0) return base::Error("geçersiz PE imzası");
    VLOG("PE executable validation passed");
    return {};
  }
  if (header[0] == '<') return base::Error("HTML içeriği alındı (sunucu hatası veya yanlış URL)");
  if (header[0] == '{') return base::Error("JSON içeriği alındı (sunucu hatası)");
  return base::Error(fmt::format("geçersiz DOS başlığı: '{}{}' (beklenen: 'MZ')",
                                 static_cast<char>(header[0]), static_cast<char>(header[1])));
}

// Fetches the manifest, streams the file it names into the temp folder, then reads the start back
// to describe what arrived. Success means that the download completed, not that it is an
// executable: a web page still yields success true, with isHTML and isValidExe telling the
// difference. The file stays at tempPath afterwards.
base::Json App::TestUpdateFile() {
  VLOG("=== Starting update file test ===");
  base::RequestOptions options;
  options.totalTimeout = kUpdateTestTimeout;
  auto fail = [](const std::string& error) {
    return base::Json{{"success", false}, {"error", error}};
  };

  auto manifestReply = base::defaultHttpClient().get(
      updateManifestUrl(deployment_.WebSiteBaseUrl, unixNanos()), options);
  if (!manifestReply) return fail("version.json indirilemedi: " + manifestReply.error().message());
  auto manifest = decodeUpdateManifest(manifestReply->body);
  if (!manifest) return fail("version.json parse edilemedi: " + manifest.error().message());

  const std::string url =
      resolveUpdateUrl(deployment_.WebSiteBaseUrl, manifest->getDownloadURLForPlatform());
  VLOG("Testing download from:", url);

  const fs::path path = fs::path(base::tempDir()) / kUpdateTestFileName;
  base::UniqueFd fd;
  int64_t copied = 0;
  // Set by the handlers when the local file fails; they then return false to end the transfer.
  std::optional<std::string> failure;
  base::StreamHandler handler;
  // The file is opened only once the response head is there, so a request that fails earlier
  // leaves a previous download untouched. O_TRUNC drops old content, and O_NOFOLLOW makes the open
  // fail if the name is a symbolic link.
  handler.onResponse = [&](const base::HttpResponse&) {
    fd.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) {
      failure = "Temp dosya oluşturulamadı: " + base::fileError("open", path, errno).message();
      return false;
    }
    return true;
  };
  handler.onData = [&](std::string_view chunk) {
    // A write may take only part of the chunk: if 600 of 1000 bytes go out, the loop continues
    // with the remaining 400 and copied grows by 600.
    while (!chunk.empty()) {
      ssize_t n = ::write(fd.get(), chunk.data(), chunk.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        failure = "Dosya yazılamadı: " + base::fileError("write", path, errno).message();
        return false;
      }
      chunk.remove_prefix(static_cast<size_t>(n));
      copied += n;
    }
    return true;
  };
  auto reply = base::defaultHttpClient().getStream(url, handler, options);
  // Looked at before the reply, so the message with the file error is the one returned.
  if (failure) return fail(*failure);
  if (!reply) {
    // After the head arrived, a failure is one of copying the body.
    return fail((fd ? "Dosya yazılamadı: " : "Dosya indirilemedi: ") + reply.error().message());
  }
  // This descriptor is write-only; the header is read back through a new one.
  fd.reset();

  // Zero-filled, so the fixed 64 and 16 byte reads below are defined even for a short or empty
  // file. An empty download gives a headerHex of 32 zeros.
  unsigned char header[256] = {};
  if (base::UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); in) {
    (void)readFully(in.get(), header, sizeof header);
  }
  const std::string headerText(reinterpret_cast<const char*>(header), 64);
  std::string headerHex;
  for (int i = 0; i < 16; ++i) headerHex += fmt::format("{:02X}", header[i]);
  const bool isValidExe = header[0] == 'M' && header[1] == 'Z';
  // Case-sensitive, and limited to the first 64 bytes.
  const bool isHTML = headerText.find("<html") != std::string::npos ||
                      headerText.find("<!DOCTYPE") != std::string::npos;
  // Leading white space is skipped before looking for the brace; a body starting with '[' does not
  // count as JSON.
  const std::string_view trimmed = base::trimSpace(headerText);
  const bool isJSON = !trimmed.empty() && trimmed.front() == '{';

  base::Json result = {{"success", true},
                       {"tempPath", path.string()},
                       {"downloadURL", url},
                       {"remoteVersion", manifest->Version},
                       {"currentVersion", std::string(kLauncherVersion)},
                       {"bytesDownloaded", copied},
                       {"httpStatus", reply->status},
                       {"contentType", reply->header("Content-Type")},
                       {"isValidExe", isValidExe},
                       {"isHTML", isHTML},
                       {"isJSON", isJSON},
                       {"headerHex", headerHex},
                       {"headerText", headerText}};
  // A failed check is recorded in the result without changing success; peError is present only
  // then.
  if (isValidExe) {
    base::Status pe = validateWindowsExe(path);
    result["peValidation"] = pe.ok();
    if (!pe) result["peError"] = pe.error().message();
  }
  VLOG("Test result:", mapText(result));
  return result;
}

}  // namespace velmor::backend
