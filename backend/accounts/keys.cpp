// Staff keys: kept in memory for the launch, stored in "auth_keys.json" (owner-only).
// The keys are secrets: they never reach the log, an error text or the page.
#include "backend/accounts/keys.h"

#include "base/files.h"
#include "base/json_fields.h"
#include "base/log.h"
#include "base/text.h"

namespace velmor::backend {
namespace {

constexpr const char* kAuthKeysFile = "auth_keys.json";

// A key made only of blanks becomes empty, which the rest of the class treats as not set.
std::string trimmed(const std::string& text) {
  return std::string(base::trimSpace(text));
}

}  // namespace

// Copies all three under one lock, so a launch cannot pair a new mod key with an old op key while
// SetKeys runs.
StaffKeys KeyStore::staffKeys() const {
  std::lock_guard lock(keysMutex_);
  return StaffKeys{modKey, opKey, guideKey};
}

void KeyStore::replaceKeys(const StaffKeys& keys) {
  std::lock_guard lock(keysMutex_);
  modKey = keys.mod;
  opKey = keys.op;
  guideKey = keys.guide;
}

base::Result<StaffKeys> KeyStore::loadAuthConfig() {
  const auto path = folders_.root / kAuthKeysFile;
  auto text = base::readFile(path);
  if (!text) {
    if (text.error().is(base::kErrNotFound)) return StaffKeys{};
    return text.error();
  }
  base::Json value;
  try {
    value = base::Json::parse(*text);
  } catch (const base::Json::parse_error& e) {
    // The parser's own text quotes what it stopped at, which would be a key.
    return base::Error(fmt::format("decode {}: invalid JSON at byte {}", path.string(), e.byte));
  } catch (const base::Json::exception&) {
    return base::Error(fmt::format("decode {}: invalid JSON", path.string()));
  }
  // Filled locally and returned only when every field has been read, so a bad third key does not
  // let the first two through.
  StaffKeys keys;
  try {
    base::requireObject(value, "auth keys");
    base::readField(value, "modKey", keys.mod);
    base::readField(value, "opKey", keys.op);
    base::readField(value, "rehberKey", keys.guide);
  } catch (const base::Json::exception& e) {
    return base::Error(fmt::format("decode {}: {}", path.string(), e.what()));
  }
  return keys;
}

// Writes the keys it is given and does not change those in force; replaceKeys does that
// separately.
base::Status KeyStore::saveAuthConfig(const StaffKeys& keys) {
  base::OrderedJson config{{"modKey", keys.mod}, {"opKey", keys.op}, {"rehberKey", keys.guide}};
  return base::writeJsonFile(folders_.root / kAuthKeysFile, config, 2, base::kPrivateFileMode);
}

// A failed load returns before replaceKeys and leaves the keys in force as they were. A missing
// file is no failure: it loads as three empty keys.
void KeyStore::loadPersistedKeys() {
  auto loaded = loadAuthConfig();
  if (!loaded) {
    VLOG("No persisted keys found or failed to load:", loaded.error());
    return;
  }
  replaceKeys(*loaded);
  VLOGF("Loaded persisted keys - mod: {}, op: {}, rehber: {}", !loaded->mod.empty(),
        !loaded->op.empty(), !loaded->guide.empty());
}

base::Json KeyStore::SetKeys(const std::string& mod, const std::string& op,
                             const std::string& rehber) {
  // Trimmed once, so memory and file receive the same values.
  const StaffKeys keys{trimmed(mod), trimmed(op), trimmed(rehber)};
  // Memory comes before the file, and replaceKeys has released its lock by the time the write
  // starts, so a slow disk does not hold up staffKeys().
  replaceKeys(keys);
  if (base::Status st = saveAuthConfig(keys); !st) {
    VLOG("Failed to save auth keys:", st.error());
    return base::Json{{"success", false},
                      {"message", "Anahtarlar geçici olarak ayarlandı ancak kaydedilemedi: " +
                                      st.error().message()}};
  }
  VLOGF("Keys set and saved - mod: {}, op: {}, rehber: {}", !keys.mod.empty(), !keys.op.empty(),
        !keys.guide.empty());
  return base::Json{{"success", true}, {"message", "Anahtarlar başarıyla kaydedildi"}};
}

// Works from one snapshot, so the three flags describe the same set of keys. After SetKeys(" abc
// ", "", "  ") they are true, false and false.
base::Json KeyStore::GetKeys() {
  const StaffKeys keys = staffKeys();
  return base::Json{{"modKeySet", !keys.mod.empty()},
                    {"opKeySet", !keys.op.empty()},
                    {"rehberKeySet", !keys.guide.empty()}};
}

}  // namespace velmor::backend
