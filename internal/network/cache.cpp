#include "internal/network/cache.h"

#include <sys/stat.h>

#include "base/digest.h"
#include "base/files.h"
#include "internal/network/download_file.h"

namespace velmor::network {

base::Result<std::string> Cache::Sha1() const {
  return base::hashFile(Path, base::HashAlgorithm::kSha1);
}

base::Result<base::Json> Cache::GetJson() const {
  bool usable = false;
  struct stat info {};
  if (::stat(Path.c_str(), &info) == 0) {
    if (RemoteSha1.empty()) {
      usable = true;
    } else {
      base::Result<std::string> sum = Sha1();
      if (!sum) return sum.error();
      usable = *sum == RemoteSha1;
    }
  }
  if (!usable || AlwaysFetch) {
    if (URL.empty()) return base::Error("no URL to fetch from");
    base::Status fetched = DownloadFile(DownloadEntry{URL, Path, RemoteSha1, 0});
    // A failed refresh of a usable copy falls back to that copy (the download only
    // replaces the file once it arrived whole).
    if (!fetched && !usable) {
      return base::wrap(ErrDataNotCached.name, fetched.error(), ErrDataNotCached);
    }
  }
  base::Result<std::string> text = base::readFile(Path);
  if (!text) return text.error();
  return base::parseJson(*text);
}

}  // namespace velmor::network
