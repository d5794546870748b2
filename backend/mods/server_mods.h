// The server's required mods: a manifest of {name, hash, url} served at
// ServerApiBaseUrl + "/mods.json", kept byte-for-byte in the game's mods folder by
// ServerMods::checkModsManifest, and the helpers it is made of.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/ports.h"
#include "backend/core/progress.h"
#include "base/deployment.h"
#include "base/error.h"
#include "base/json.h"
#include "base/json_fields.h"
#include "internal/network/download_file.h"

namespace velmor::backend {

class UserMods;

inline constexpr std::string_view kTrackedModsFileName = "server_mods.json";
inline constexpr std::string_view kDisabledSuffix = ".disabled";

// One manifest entry. Unknown keys are ignored, missing keys read as "".
struct ModInfo {
  std::string Name;  // plain file name in the mods folder
  std::string Hash;  // SHA-256, 64 lower-case hex digits, compared exactly
  std::string URL;   // download path relative to ServerApiBaseUrl, no leading "/"

  bool operator==(const ModInfo&) const = default;
};

template <class J>
void to_json(J& j, const ModInfo& m) {
  j = J::object();
  j["name"] = m.Name;
  j["hash"] = m.Hash;
  j["url"] = m.URL;
}

// Strict (see base/json_fields.h).
void from_json(const base::Json& j, ModInfo& m);

// SHA-256 of a file as 64 lower-case hex digits, read in blocks; or the open/read error.
base::Result<std::string> computeSHA256(const std::filesystem::path& path);

// "server_mods.json" in modsDir: the manifest names of the last completed check. A missing
// file is an empty list with no error; otherwise the read or parse error.
base::Result<std::vector<std::string>> loadTrackedMods(const std::filesystem::path& modsDir);
// Writes it indented by two blanks, no trailing newline, rw-r--r--.
base::Status saveTrackedMods(const std::filesystem::path& modsDir,
                             const std::vector<std::string>& names);

// Renames path + ".disabled" back to path (replacing it); nothing when there is no
// disabled copy. Failures are logged.
void enableMod(const std::filesystem::path& path);
// Renames path to path + ".disabled" (replacing an older one); nothing when path is
// missing. Failures are logged.
void disableMod(const std::filesystem::path& path);

// Downloads `url` into `modsDir` (made if missing), under the
// last path element of the address (which must be a plain file name). A dedicated
// connection with a 30 s overall and 10 s TLS limit; the "User-Agent" names
// webSiteBaseUrl. The body goes to "<name>.tmp", is checked against the declared length,
// flushed to disk and renamed over the final name; a transfer that breaks keeps its ".tmp"
// for the next attempt to continue, and an earlier file of that name is left as it was.
// `expectedSha256` (the manifest's text), when given, is what lets a kept ".tmp" be
// continued; the caller still checks the file itself.
// `stop`, once set, ends the transfer; `received`, when given, gets the body bytes received.
base::Status installMod(const std::filesystem::path& modsDir, const std::string& url,
                        const std::string& webSiteBaseUrl, const std::string& expectedSha256 = "",
                        const std::atomic<bool>* stop = nullptr, int64_t* received = nullptr);

class ServerMods {
 public:
  // The mods come from deployment.ServerApiBaseUrl; `userMods` names the player's own mods,
  // which the check leaves alone.
  ServerMods(base::Deployment deployment, EventSink& events, UserMods& userMods);

  // Launch step: fetches the manifest at manifestUrl (ServerApiBaseUrl + "/mods.json")
  // and brings modsDir (instanceModsDir()) in line with it: every listed mod present with
  // its SHA-256 (up to three downloads each), every other ".jar" that is not an own mod
  // renamed to ".disabled", "server_mods.json" written. Reports progress through "status"
  // events and "loading" modals (to `progress` when given); returns the error that ended
  // the check. `stop`, once set, ends it (a download under way too) with an error; `tally`
  // counts each listed mod as checked, each one fetched and the bytes received.
  base::Status checkModsManifest(const std::string& manifestUrl,
                                 const std::filesystem::path& modsDir,
                                 StepProgress* progress = nullptr,
                                 const std::atomic<bool>* stop = nullptr,
                                 network::FileTally* tally = nullptr);

 private:
  base::Deployment deployment_;
  EventSink& events_;
  UserMods& userMods_;
};

}  // namespace velmor::backend
