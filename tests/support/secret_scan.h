// Looks for the secrets of an end-to-end run (password, session token, staff keys) wherever
// they must never show: logs, captured output, command lines and environments of running
// processes, and every file the launcher left behind.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::testing {

class SecretScan {
 public:
  // A file (relative to the scanned folder) whose job is to hold the named secrets; any
  // other secret in it is still a hit.
  struct Holder {
    std::filesystem::path file;
    std::vector<std::string> secretNames;
  };

  // Names a secret ("password", "session token", ...). Empty values are ignored, so a
  // secret that a run never produced cannot hide a missing one by matching everywhere.
  void add(std::string name, std::string value);
  bool empty() const { return secrets_.empty(); }

  // Scans text captured from `where` (a log, a process's output, received events).
  void scanText(const std::string& where, std::string_view text);
  // Scans every regular file under `folder` (links are not followed), except the secrets
  // that `holders` name for their own file.
  void scanFolder(const std::filesystem::path& folder, const std::vector<Holder>& holders = {});
  // Scans the command line of every process of the machine but the caller, and the
  // environment of `root` and of every process below it.
  void scanProcesses(pid_t root);

  // One line per finding: which secret, where, and the text around it with every secret
  // replaced by its name.
  const std::vector<std::string>& hits() const { return hits_; }
  std::string report() const;
  // How many sources were scanned, so a test can tell an empty scan from a clean one.
  size_t sourcesScanned() const { return sources_; }

 private:
  struct Secret {
    std::string name;
    std::string value;
  };

  std::string context(std::string_view text, size_t at, size_t length) const;
  void scan(const std::string& where, std::string_view text,
            const std::vector<std::string>& allowed);

  std::vector<Secret> secrets_;
  std::vector<std::string> hits_;
  size_t sources_ = 0;
};

// The ids of `root` and of every process below it that runs now.
std::vector<pid_t> processTree(pid_t root);

// Names of the secrets, so that the holders below and the tests agree.
inline constexpr const char* kPasswordSecret = "password";
inline constexpr const char* kSessionTokenSecret = "session token";
inline constexpr const char* kModKeySecret = "mod key";
inline constexpr const char* kOpKeySecret = "op key";
inline constexpr const char* kGuideKeySecret = "guide key";

// The launcher's files whose job is to hold a secret, given the data folder relative to
// the scanned folder: the staff keys file holds the three keys and the saved sign-in holds
// the session token. Each may hold nothing else.
std::vector<SecretScan::Holder> launcherSecretHolders(const std::filesystem::path& dataDir);

}  // namespace velmor::testing
