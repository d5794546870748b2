/*
 * Searches texts, folder trees and the /proc entries of processes for the exact values of named
 * secrets. Each kind of source is turned into a string and goes through scan(), which counts the
 * source and records the hits. Secrets have to be added before scanning, because a scan looks only
 * for those known at that moment. A hit carries some surrounding text in which found values are
 * replaced by their names.
 */
#include "tests/support/secret_scan.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

namespace velmor::testing {

namespace fs = std::filesystem;

namespace {

// Reads to the end of the stream and does not ask for the size, since files in /proc report a size
// of 0. A file that cannot be opened gives an empty string.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<pid_t> allPids() {
  std::vector<pid_t> pids;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return pids;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Only names that are digits throughout are processes: "123" is kept, "self" and "12a" are
    // not.
    if (end != e->d_name && *end == '\0') pids.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(d);
  return pids;
}

// The parent of pid from "pid (comm) state ppid ..."; comm may hold blanks and brackets,
// so the fields are read after the last ')'. -1 when the process is gone.
pid_t parentOf(pid_t pid) {
  const std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // For "42 (a) b) S 7 1" this leaves " S 7 1", so the state is S and the parent is 7.
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  pid_t ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

}  // namespace

// The text around [at, at + length) on one line, every secret in it shown by its name.
std::string SecretScan::context(std::string_view text, size_t at, size_t length) const {
  // Bytes kept on either side, cut at the ends of the text: a hit at 100 of length 10 shows 60 to
  // 150, one at 25 starts at 0.
  constexpr size_t kAround = 40;
  const size_t from = at > kAround ? at - kAround : 0;
  const size_t to = std::min(text.size(), at + length + kAround);
  std::string out;
  // Control characters become blanks, among them the NUL bytes that separate entries in cmdline
  // and environ, so a hit stays on one line.
  for (char c : text.substr(from, to - from)) {
    out += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
  }
  for (const auto& secret : secrets_) {
    const std::string shown = "<" + secret.name + ">";
    // The search goes on behind the inserted name. A value "password" named "password" becomes
    // "<password>", and searching that again would never end.
    for (size_t pos = out.find(secret.value); pos != std::string::npos;
         pos = out.find(secret.value, pos + shown.size())) {
      out.replace(pos, secret.value.size(), shown);
    }
  }
  return out;
}

void SecretScan::add(std::string name, std::string value) {
  if (value.empty()) return;
  secrets_.push_back({std::move(name), std::move(value)});
}

void SecretScan::scan(const std::string& where, std::string_view text,
                      const std::vector<std::string>& allowed) {
  ++sources_;
  for (const auto& secret : secrets_) {
    if (std::find(allowed.begin(), allowed.end(), secret.name) != allowed.end()) continue;
    // Only the first occurrence counts, so a source gives at most one hit per secret.
    size_t at = text.find(secret.value);
    if (at == std::string_view::npos) continue;
    hits_.push_back(secret.name + " in " + where + ": " + context(text, at, secret.value.size()));
  }
}

void SecretScan::scanText(const std::string& where, std::string_view text) {
  scan(where, text, {});
}

void SecretScan::scanFolder(const fs::path& folder, const std::vector<Holder>& holders) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // Separate from `ec`, which stands for the walk itself: an entry whose type cannot be read is
    // skipped and the walk goes on.
    std::error_code typeError;
    if (!it->is_regular_file(typeError) || it->is_symlink(typeError)) continue;
    const fs::path relative = it->path().lexically_relative(folder);
    std::vector<std::string> allowed;
    for (const auto& holder : holders) {
      // Compared as a path relative to the folder: scanning /run, the file
      // /run/data/auth_keys.json matches a holder for data/auth_keys.json.
      if (holder.file == relative) allowed = holder.secretNames;
    }
    scan(it->path().string(), readAll(it->path()), allowed);
  }
  // An error ends the loop early, so it is recorded as a hit and an incomplete walk shows in the
  // report.
  if (ec) hits_.push_back("could not walk " + folder.string() + ": " + ec.message());
}

void SecretScan::scanProcesses(pid_t root) {
  const pid_t self = ::getpid();
  for (pid_t pid : allPids()) {
    if (pid == self) continue;
    std::string args = readAll("/proc/" + std::to_string(pid) + "/cmdline");
    scan("command line of process " + std::to_string(pid), args, {});
  }
  for (pid_t pid : processTree(root)) {
    std::string env = readAll("/proc/" + std::to_string(pid) + "/environ");
    scan("environment of process " + std::to_string(pid), env, {});
  }
}

std::string SecretScan::report() const {
  std::string out;
  for (const auto& hit : hits_) out += hit + "\n";
  return out;
}

std::vector<SecretScan::Holder> launcherSecretHolders(const fs::path& dataDir) {
  return {{dataDir / "auth_keys.json", {kModKeySecret, kOpKeySecret, kGuideKeySecret}},
          {dataDir / "remember_me.json", {kSessionTokenSecret}}};
}

std::vector<pid_t> processTree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  // A process that ended since the listing has parent -1 and so is not found below a real root.
  for (pid_t pid : allPids()) children.emplace(parentOf(pid), pid);
  std::vector<pid_t> tree;
  if (!fs::exists("/proc/" + std::to_string(root))) return tree;
  tree.push_back(root);
  // The list grows while it is walked, hence an index and not an iterator. With 11 and 12 below
  // 10, and 13 below 11, the result is 10, 11, 12, 13.
  for (size_t i = 0; i < tree.size(); ++i) {
    auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it) tree.push_back(it->second);
  }
  return tree;
}

}  // namespace velmor::testing
