#include "base/digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_error.h"
#include "base/files.h"

namespace velmor::base {

namespace {

// Fetched once: naming the algorithm at every init makes OpenSSL look it up in its provider
// store, under a lock the hashing threads then share.
const EVP_MD* messageDigest(HashAlgorithm algorithm) {
  static const EVP_MD* const sha1 = [] {
    const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return md != nullptr ? md : EVP_sha1();
  }();
  static const EVP_MD* const sha256 = [] {
    const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    return md != nullptr ? md : EVP_sha256();
  }();
  return algorithm == HashAlgorithm::kSha1 ? sha1 : sha256;
}

}  // namespace

struct Hasher::State {
  EVP_MD_CTX* ctx = nullptr;
  HashAlgorithm algorithm{};
  ~State() { EVP_MD_CTX_free(ctx); }
};

Hasher::Hasher(HashAlgorithm algorithm) : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  state_->algorithm = algorithm;
  reset();
}

void Hasher::reset() {
  EVP_DigestInit_ex(state_->ctx, messageDigest(state_->algorithm), nullptr);
}
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::update(const void* data, size_t size) {
  EVP_DigestUpdate(state_->ctx, data, size);
}
void Hasher::update(std::string_view bytes) {
  update(bytes.data(), bytes.size());
}

std::string Hasher::hexDigest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(state_->ctx, md, &len);
  return toHex(md, len);
}

std::string toHex(const unsigned char* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 15];
  }
  return out;
}

std::string sha1Hex(std::string_view bytes) {
  Hasher h(HashAlgorithm::kSha1);
  h.update(bytes);
  return h.hexDigest();
}

std::string sha256Hex(std::string_view bytes) {
  Hasher h(HashAlgorithm::kSha256);
  h.update(bytes);
  return h.hexDigest();
}

Result<std::string> hashFile(const std::filesystem::path& path, HashAlgorithm algorithm) {
  return hashFile(path.c_str(), algorithm);
}

Result<std::string> hashFile(const char* path, HashAlgorithm algorithm) {
  // A FIFO where a file should be would wait for a writer, and a device may never end: only a
  // regular file is read, as the opened file itself says (reads of one never wait anyway).
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fileError("open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fileError("open", path, err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return fileError("open", path, EISDIR);
    return Error(fmt::format("open {}: not a regular file", path));
  }
  // Checks hash thousands of mostly small files on a few threads: each thread keeps its block
  // (never cleared: every byte hashed was read first) and its contexts.
  static constexpr size_t kBlock = 128 * 1024;
  struct Kept {
    std::unique_ptr<char[]> block{new char[kBlock]};
    Hasher sha1{HashAlgorithm::kSha1};
    Hasher sha256{HashAlgorithm::kSha256};
  };
  thread_local Kept kept;
  Hasher& h = algorithm == HashAlgorithm::kSha1 ? kept.sha1 : kept.sha256;
  h.reset();
  char* const buf = kept.block.get();
  for (bool first = true;; first = false) {
    ssize_t n = ::read(fd, buf, kBlock);
    // A file longer than one block is read on; only then is a larger read-ahead worth a call.
    if (first && n == static_cast<ssize_t>(kBlock))
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fileError("read", path, err);
    }
    if (n == 0) break;
    h.update(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return h.hexDigest();
}

std::string uuidV5(const std::array<unsigned char, 16>& nameSpace, std::string_view name) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, messageDigest(HashAlgorithm::kSha1), nullptr);
  EVP_DigestUpdate(ctx, nameSpace.data(), nameSpace.size());
  EVP_DigestUpdate(ctx, name.data(), name.size());
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  md[6] = static_cast<unsigned char>((md[6] & 0x0f) | 0x50);
  md[8] = static_cast<unsigned char>((md[8] & 0x3f) | 0x80);
  std::string hex = toHex(md, 16);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

std::string randomHex(size_t size) {
  std::string raw(size, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(size));
  return toHex(reinterpret_cast<const unsigned char*>(raw.data()), size);
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace velmor::base
