// The diagnostic download of the update file for support staff.
#include <cstring>

#include "backend/maintenance/maintenance.h"
#include "backend/update/updater.h"
#include "base/files.h"
#include "base/http.h"
#include "base/log.h"
#include "base/private_dir.h"
#include "base/process.h"
#include "base/text.h"
#include "internal/network/download_file.h"

namespace velmor::backend {

namespace fs = std::filesystem;

// Works in two steps: the first 64 bytes must start with "MZ" and give an offset, and the four
// bytes at that offset must be the PE signature. Nothing after the signature is read, so success
// describes the headers and not the whole file.
base::Status validateWindowsExe(const fs::path& path) {
  auto file = base::InputFile::open(path);
  if (!file) return base::wrap("dosya açılamadı", file.error());
  unsigned char header[64] = {};
  auto n = file->read(header, sizeof header);
  // A failed read and a short one end in the same error. The count shown is 0 when the read itself
  // failed, and for a 40-byte file it is 40.
  if (!n || *n < sizeof header) {
    return base::Error(fmt::format("dosya başlığı okunamadı (sadece {} byte okundu)", n ? *n : 0));
  }
  if (header[0] == 'M' && header[1] == 'Z') {
    // Bytes 60 to 63 hold the offset with the lowest byte first, so 80 00 00 00 in hex gives 128.
    // Each byte is widened to unsigned before the shift, because a promoted int could not hold a
    // high byte shifted by 24.
    const uint32_t offset =
        static_cast<uint32_t>(header[60]) | static_cast<uint32_t>(header[61]) << 8 |
        static_cast<uint32_t>(header[62]) << 16 | static_cast<uint32_t>(header[63]) << 24;
    if (base::Status st = file->seek(offset); !st) {
      return base::wrap("PE başlığına ulaşılamadı", st.error());
    }
    unsigned char sig[4] = {};
    if (auto got = file->read(sig, sizeof sig); !got || *got != sizeof sig) {
      return base::Error("PE başlığı okunamadı");
    }
    // The two zero bytes belong to the signature, so the compare has a fixed length; a C string
    // compare would stop at the first of them.
    if (std::memcmp(sig, "PE\0\0", 4) != 0) return base::Error("geçersiz PE imzası");
    VLOG("PE executable validation passed");
    return {};
  }
  // From here on the file is no executable, and its first byte only picks the more helpful
  // message.
  if (header[0] == '<') return base::Error("HTML içeriği alındı (sunucu hatası veya yanlış URL)");
  if (header[0] == '{') return base::Error("JSON içeriği alındı (sunucu hatası)");
  return base::Error(fmt::format("geçersiz DOS başlığı: '{}{}' (beklenen: 'MZ')",
                                 static_cast<char>(header[0]), static_cast<char>(header[1])));
}

// Runs in the caller's thread and answers with a report, or with "success" false and an "error"
// text. It leaves the ready-update fields alone, so a tested file is never offered for
// installation.
base::Json Updater::TestUpdateFile() {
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

  // Written in a folder of our own and renamed out under the fixed name once complete, so
  // no link another user planted under that name is written through.
  const fs::path temp(base::tempDir());
  auto work = base::PrivateDir::create(temp, kUpdateWorkDirPrefix);
  if (!work) return fail("Temp dosya oluşturulamadı: " + work.error().message());
  const fs::path staged = *work / kUpdateTestFileName;
  network::DownloadOptions download;
  download.request = options;
  download.acceptStatus = [](int) { return true; };  // whatever arrived is described
  network::DownloadResult got = network::DownloadFile(url, staged, download);
  if (!got.ok()) {
    const std::string text = got.status.error().message();
    // Failures to make the folder, the file or its permissions share the text used above when the
    // private folder cannot be made; the remaining steps count as write errors.
    switch (got.failedStep) {
      case network::DownloadStep::kRequest:
        return fail("Dosya indirilemedi: " + text);
      case network::DownloadStep::kCreateFolder:
      case network::DownloadStep::kCreateFile:
      case network::DownloadStep::kPermissions:
        return fail("Temp dosya oluşturulamadı: " + text);
      default:
        return fail("Dosya yazılamadı: " + text);
    }
  }
  // The file may have stayed in the private folder, so everything below must use this path and not
  // the fixed name.
  const fs::path path = readyFilePath(*work, staged, temp / kUpdateTestFileName);

  // The zero fill lets the checks below run without a length: a file that is short or cannot be
  // opened leaves zeros, which match none of them.
  unsigned char header[256] = {};
  if (auto in = base::InputFile::open(path); in) (void)in->read(header, sizeof header);
  // The explicit length keeps zero bytes in the text, which is therefore 64 characters long even
  // for a shorter file.
  const std::string headerText(reinterpret_cast<const char*>(header), 64);
  std::string headerHex;
  for (int i = 0; i < 16; ++i) headerHex += fmt::format("{:02X}", header[i]);
  const bool isValidExe = header[0] == 'M' && header[1] == 'Z';
  const bool isHTML = headerText.find("<html") != std::string::npos ||
                      headerText.find("<!DOCTYPE") != std::string::npos;
  const std::string_view trimmed = base::trimSpace(headerText);
  const bool isJSON = !trimmed.empty() && trimmed.front() == '{';

  // "success" means that the transfer finished, not that a build arrived: a 404 page is reported
  // with success true, its status and isValidExe false.
  base::Json result = {{"success", true},
                       {"tempPath", path.string()},
                       {"downloadURL", url},
                       {"remoteVersion", manifest->Version},
                       {"currentVersion", std::string(kLauncherVersion)},
                       {"bytesDownloaded", got.received},
                       {"httpStatus", got.httpStatus},
                       {"contentType", got.contentType},
                       {"isValidExe", isValidExe},
                       {"isHTML", isHTML},
                       {"isJSON", isJSON},
                       {"headerHex", headerHex},
                       {"headerText", headerText}};
  // "peValidation" appears only for a file that starts with "MZ", and "peError" only when that
  // validation failed.
  if (isValidExe) {
    base::Status pe = validateWindowsExe(path);
    result["peValidation"] = pe.ok();
    if (!pe) result["peError"] = pe.error().message();
  }
  VLOG("Test result:", mapText(result));
  return result;
}

}  // namespace velmor::backend
