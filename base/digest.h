// SHA-1 and SHA-256, streaming over buffers or whole files, and name-based UUIDs.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmor::base {

enum class HashAlgorithm { kSha1, kSha256 };

// Feed bytes with update(), then take the lower-case hex digest once.
class Hasher {
 public:
  explicit Hasher(HashAlgorithm algorithm);
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;

  void update(std::string_view bytes);
  void update(const void* data, size_t size);
  std::string hexDigest();
  // Starts over with the same algorithm, keeping the context for the next input.
  void reset();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string sha1Hex(std::string_view bytes);
std::string sha256Hex(std::string_view bytes);

// Standard base64 (with padding) of the bytes.
std::string base64(std::string_view bytes);

// Digest of a file, read in blocks (never whole into memory). Only a regular file (links
// followed) is read: a FIFO or a device fails at once as "open <path>: not a regular file".
Result<std::string> hashFile(const std::filesystem::path& path, HashAlgorithm algorithm);
// The same for a path given as text, which spares building a path object per file.
Result<std::string> hashFile(const char* path, HashAlgorithm algorithm);

// Version-5 UUID (SHA-1) of `name` in the 16-byte namespace, as 36 lower-case characters.
std::string uuidV5(const std::array<unsigned char, 16>& nameSpace, std::string_view name);

// The X.500 name space of RFC 4122 (6ba7b814-9dad-11d1-80b4-00c04fd430c8).
inline constexpr std::array<unsigned char, 16> kUuidNamespaceX500 = {
    0x6b, 0xa7, 0xb8, 0x14, 0x9d, 0xad, 0x11, 0xd1, 0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

// Lower-case hex of raw bytes.
std::string toHex(const unsigned char* data, size_t size);

// `size` random bytes from the system's generator, as hex.
std::string randomHex(size_t size);

}  // namespace velmor::base
