#include "internal/network/cache.h"

#include <optional>

#include "base/digest.h"
#include "base/files.h"
#include "internal/network/download_file.h"

namespace velmor::network {

base::Result<std::string> Cache::Sha1() const {
  return base::hashFile(Path, base::HashAlgorithm::kSha1);
}

namespace {

using TextDecoder = std::function<base::Status(std::string_view)>;

base::Status readDocument(const std::filesystem::path& path, const TextDecoder& decode) {
  base::Result<std::string> text = base::readFile(path);
  if (!text) return text.error();
  return decode(*text);
}

}  // namespace

base::Result<base::Json> Cache::GetJson() const {
  base::Json out;
  base::Status st = Load([&out](base::Json& json) {
    out = std::move(json);
    return base::Status{};
  });
  if (!st) return st.error();
  return out;
}

base::Status Cache::Load(const std::function<base::Status(base::Json&)>& decode) const {
  return LoadText([&decode](std::string_view text) -> base::Status {
    base::Result<base::Json> json = base::parseJson(text);
    if (!json) return json.error();
    return decode(*json);
  });
}

base::Status Cache::LoadText(const TextDecoder& decode) const {
  bool usable = false;
  // The stored copy is read once: its digest and its decoding both come from that text.
  std::optional<base::Result<std::string>> storedText;
  if (base::pathExists(Path)) {
    storedText = base::readFile(Path);
    if (RemoteSha1.empty()) {
      usable = true;
    } else {
      if (!*storedText) return storedText->error();
      usable = base::sha1Hex(**storedText) == RemoteSha1;
    }
  }
  if (usable) {
    // Decoded even when a refresh follows: only a copy that decodes can stand in for a fetch
    // cut short.
    base::Status stored = *storedText ? decode(**storedText) : base::Status(storedText->error());
    storedText.reset();
    if (stored && !AlwaysFetch) return stored;
    if (!stored && URL.empty()) return stored;
    usable = stored.ok();  // a copy that does not decode is as good as none
  }
  if (URL.empty()) return base::Error("no URL to fetch from");

  DownloadOptions options;
  options.maxLength = static_cast<int64_t>(base::kMaxDocumentBytes);
  // With a stored copy to fall back on, one quick try: a silent service must not hold up a
  // start. Without one, the document is worth the retries of any other file.
  if (usable) {
    options.request = base::withShortBudget(options.request);
  } else {
    options.retries = kTransientRetries;
  }
  std::optional<base::Error> undecodable;
  options.check = [&](const std::filesystem::path& file) {
    base::Status st = readDocument(file, decode);
    if (!st) undecodable = st.error();
    return st;
  };
  base::Status fetched = DownloadFile(DownloadEntry{URL, Path, RemoteSha1, 0}, options);
  if (fetched) return fetched;
  if (usable) {
    // A failed refresh falls back to the stored copy, which the download left in place.
    if (readDocument(Path, decode)) return {};
  }
  // A reply that arrived but does not decode fails with the decoding error, as a stored
  // copy would; it is just not kept.
  if (undecodable) return *undecodable;
  return base::wrap(ErrDataNotCached.name, fetched.error(), ErrDataNotCached);
}

}  // namespace velmor::network
