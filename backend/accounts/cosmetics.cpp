// Skin and cape upload: a file chosen in the shell's dialog, checked here, sent with the
// session token as a multipart form; the service's JSON reply goes to the page as it is.
#include <chrono>
#include <filesystem>
#include <string>

#include "backend/accounts/accounts.h"
#include "backend/accounts/auth.h"
#include "backend/accounts/png_header.h"
#include "base/files.h"
#include "base/http.h"
#include "base/log.h"
#include "base/text.h"

namespace velmor::backend {
namespace {

using base::Json;
using namespace std::chrono_literals;

constexpr uint64_t kMaxUploadBytes = 20ull * 1024 * 1024;

bool acceptedSkinSize(uint32_t width, uint32_t height) {
  for (uint32_t side = 64; side <= 2048; side *= 2) {
    if (width == side && (height == side || height * 2 == side)) return true;
  }
  return false;
}

Json failure(const std::string& message) {
  return Json{{"success", false}, {"message", message}};
}

struct UploadKind {
  const char* dialogTitle;
  const char* partName;
  const char* endpoint;
  const char* logPrefix;
  bool checkSkinImage;
};

constexpr UploadKind kSkin{"Skin Seç (PNG)", "skin", "/skins/upload",
                           "Skin Upload API Error: ", true};
constexpr UploadKind kCape{"Pelerin Seç (PNG)", "cape", "/cosmetics/upload",
                           "Upload API Error: ", false};

Json upload(ShellPort& shell, Auth* auth, const std::string& baseUrl, const UploadKind& kind) {
  OpenFileOptions options{kind.dialogTitle, {{"PNG Görselleri", "*.png"}}};
  auto chosen = shell.openFileDialog(options);
  if (!chosen) return failure("Dosya seçimi hatası: " + chosen.error().message());
  if (chosen->empty()) return failure("Dosya seçilmedi");
  const std::filesystem::path path(*chosen);

  // A FIFO or a device named like an image is refused before it is read.
  auto file = base::InputFile::openRegular(path);
  if (!file) return failure("Dosya okunamadı: " + file.error().message());
  // One byte past the limit tells a file that is too large without holding it whole.
  auto data = file->readUpTo(kMaxUploadBytes + 1);
  if (!data) return failure("Dosya okunamadı: " + data.error().message());
  if (data->size() > kMaxUploadBytes) return failure("Dosya çok büyük (Max 20MB)");

  std::vector<base::MultipartPart> parts;
  ImageSize size;
  if (kind.checkSkinImage) {
    auto read = readPngSize(*data);
    if (!read) return failure("Geçersiz PNG dosyası: " + read.error().message());
    size = *read;
    const std::string text = std::to_string(size.width) + "x" + std::to_string(size.height);
    if (!acceptedSkinSize(size.width, size.height)) {
      return failure("Geçersiz skin boyutu: " + text + ". Kare veya 2:1 oran desteklenir.");
    }
  }
  const std::string fileName = path.filename().string();
  parts.push_back({.name = kind.partName,
                   .data = std::move(*data),
                   .fileName = fileName.empty() ? std::string("file") : fileName,
                   .contentType = "application/octet-stream"});

  const std::string token = auth != nullptr ? auth->sessionToken() : "";
  if (token.empty()) return failure("Oturum açmadınız!");
  parts.push_back({.name = "token", .data = token});
  if (kind.checkSkinImage) {
    parts.push_back({.name = "width", .data = std::to_string(size.width)});
    parts.push_back({.name = "height", .data = std::to_string(size.height)});
  }

  // No overall limit: a large file on a slow line takes its time; a server that stops
  // answering meets the client's stall limit.
  base::RequestOptions request;
  request.connectTimeout = 10s;
  auto response = base::defaultHttpClient().postMultipart(baseUrl + kind.endpoint, parts, request);
  if (!response) return failure("Sunucuya bağlanılamadı: " + response.error().message());

  auto reply = base::parseJson(response->body);
  if (!reply || !reply->is_object()) {
    // The reply is the server's text: only a readable part of it is repeated.
    const std::string shown = base::clipText(response->body);
    VLOGF("{}{}", kind.logPrefix, shown);
    return failure("Sunucu yanıtı geçersiz: " + shown);
  }
  return std::move(*reply);
}

}  // namespace

Json Accounts::UploadSkin() {
  return upload(shell_, a, deployment_.ServerApiBaseUrl, kSkin);
}

Json Accounts::UploadCape() {
  return upload(shell_, a, deployment_.ServerApiBaseUrl, kCape);
}

Json Accounts::GetCurrentSkin() {
  if (a == nullptr || a->sessionToken().empty()) return failure("Oturum açmadınız!");
  return Json{{"success", true},
              {"skinUrl", deployment_.ServerApiBaseUrl + "/skins/"},
              {"message", "Skin URL alındı"}};
}

}  // namespace velmor::backend
