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
  // A stored copy that may stand in for a fetch: present and, when the digest is known, of
  // that digest. It is read once, and decoded only where it is used: a refresh that succeeds
  // never parses it, so no start parses a document twice.
  std::optional<std::string> stored;
  if (base::pathExists(Path)) {
    base::Result<std::string> text = base::readFile(Path);
    if (!RemoteSha1.empty()) {
      if (!text) return text.error();
      if (base::sha1Hex(*text) == RemoteSha1) stored = std::move(*text);
    } else if (text) {
      stored = std::move(*text);
    } else if (URL.empty()) {
      return text.error();
    }
  }
  if (stored && !AlwaysFetch) {
    base::Status decoded = decode(*stored);
    if (decoded || URL.empty()) return decoded;
    stored.reset();  // a copy that does not decode is as good as none
  }
  if (URL.empty()) return base::Error("no URL to fetch from");

  std::optional<base::Error> undecodable;
  auto fetch = [&](bool quick) {
    DownloadOptions options;
    options.maxLength = static_cast<int64_t>(base::kMaxDocumentBytes);
    if (quick) {
      options.request = base::withShortBudget(options.request);
    } else {
      options.retries = kTransientRetries;
    }
    undecodable.reset();
    options.check = [&](const std::filesystem::path& file) {
      base::Status st = readDocument(file, decode);
      if (!st) undecodable = st.error();
      return st;
    };
    return DownloadFile(DownloadEntry{URL, Path, RemoteSha1, 0}, options);
  };
  if (stored) {
    // With a stored copy to fall back on, one quick try: a silent service must not hold up a
    // start. The download leaves the copy in place when it fails.
    if (base::Status fetched = fetch(true); fetched) return fetched;
    if (decode(*stored)) return {};
    // The copy does not decode either: only a fetch with the retries of any other file is left.
  }
  base::Status fetched = fetch(false);
  if (fetched) return fetched;
  // A reply that arrived but does not decode fails with the decoding error, as a stored
  // copy would; it is just not kept.
  if (undecodable) return *undecodable;
  return base::wrap(ErrDataNotCached.name, fetched.error(), ErrDataNotCached);
}

}  // namespace velmor::network
