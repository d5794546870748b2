// The post-processor list of an installer: which processors run on the client, with what
// classpath, main class and resolved arguments.
#include <system_error>
#include <unordered_map>

#include "base/atomic_file.h"
#include "base/files.h"
#include "base/process.h"
#include "base/text.h"
#include "internal/env/env.h"
#include "internal/meta/forge/forge.h"
#include "internal/meta/forge/installer_meta.h"
#include "internal/meta/minecraft/manifest.h"

namespace velmor::meta {
namespace {

namespace fs = std::filesystem;

// Caps how much of a manifest is read into memory at once.
constexpr size_t kMaxManifestSize = 16 * 1024 * 1024;
constexpr size_t kMaxManifestLine = 64 * 1024;

// Removes every leading `c`, not just one. The result is a view into the caller's text and is
// valid only as long as that text; trimRight works the same way from the end.
std::string_view trimLeft(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  return text;
}
std::string_view trimRight(std::string_view text, char c) {
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

// Copies an installer entry to `target`, which the caller has checked to lie in TmpDir.
base::Status extractEntry(const ZipFile& installer, const std::string& name,
                          const fs::path& target) {
  if (!installer.contains(name)) return base::Error("embedded installer file not present");
  base::Result<ZipEntryReader> reader = installer.openEntry(name);
  if (!reader) return base::wrap("open embedded installer file", reader.error());
  if (base::Status st = base::makeDirs(target.parent_path()); !st) {
    return base::wrap("create directory for file", st.error());
  }
  // The entry is copied in 64 KiB pieces, so its size does not decide the memory used. An error
  // return on the way skips commit(), the step that completes the file.
  base::AtomicFile file(target);
  if (base::Status st = file.open(); !st) return base::wrap("create file", st.error());
  char buffer[64 * 1024];
  for (;;) {
    base::Result<size_t> n = reader->read(buffer, sizeof buffer);
    if (!n) return base::wrap("copy embedded installer file", n.error());
    // A read of zero bytes marks the end of the entry.
    if (*n == 0) break;
    if (base::Status st = file.write(std::string_view(buffer, *n)); !st) {
      return base::wrap("copy embedded installer file", st.error());
    }
  }
  return file.commit();
}

// "Main-Class" of a processor jar's manifest.
base::Result<std::string> processorMainClass(const fs::path& jarPath) {
  base::Result<ZipFile> jar = ZipFile::open(jarPath);
  if (!jar) return base::wrap("read processor JAR", jar.error());
  const std::string name = "META-INF/MANIFEST.MF";
  if (!jar->contains(name)) return base::Error("processor manifest not present");
  base::Result<ZipEntryReader> reader = jar->openEntry(name);
  if (!reader) return base::wrap("open processor manifest", reader.error());
  base::Result<std::string> text = reader->readAll(kMaxManifestSize);
  if (!text) return base::wrap("open processor manifest", text.error());

  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t eol = rest.find('\n');
    // Without a '\n', eol is npos: the line is then all that remains, and `rest` becomes empty,
    // which ends the loop after a last line without a line break.
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    if (line.size() > kMaxManifestLine) break;  // the scan stops at an overlong line
    // Manifest lines may end in "\r\n"; the '\r' is dropped after the split at '\n'.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("Main-Class: ")) {
      // 12 is the length of "Main-Class: ".
      std::string_view mainClass = base::trimSpace(line.substr(12));
      if (mainClass.empty()) break;
      // Copied into a string because the view points into `text`, which dies with this function.
      return std::string(mainClass);
    }
  }
  return base::Error("no main class found in processor manifest");
}

// The side name must be exactly "client"; a list with only "server" leaves the processor out.
bool runsOnClient(const ForgeProcessorSpec& processor) {
  if (processor.Sides.empty()) return true;
  for (const auto& side : processor.Sides) {
    if (side == "client") return true;
  }
  return false;
}

}  // namespace

base::Result<std::string> resolveProcessorArgument(
    std::string_view arg, const std::unordered_map<std::string, std::string>& data) {
  std::string value(arg);
  // Braces are handled first so that the data value itself can be a "[specifier]" or quoted text:
  // "{KEY}" with the value "[a:b:1]" ends up as a library path. The lookup happens once; a value
  // that again reads "{OTHER}" is not replaced.
  if (value.starts_with("{") && value.ends_with("}")) {
    auto found = data.find(std::string(trimRight(trimLeft(value, '{'), '}')));
    if (found == data.end()) return base::Error("unknown processor argument");
    value = found->second;
  }
  if (value.starts_with("[") && value.ends_with("]")) {
    base::Result<LibrarySpecifier> specifier = NewLibrarySpecifier(trimBrackets(value));
    if (!specifier) return base::wrap("processor argument library specifier", specifier.error());
    // The processors read and write these files: like every library path from the
    // installer, they stay inside the libraries folder.
    fs::path path = (env::LibrariesDir / specifier->Path()).lexically_normal();
    // The path was normalized as text beforehand, so ".." parts are already resolved when it is
    // compared with the folder; the file need not exist yet.
    if (!base::isInside(env::LibrariesDir, path)) {
      return base::Error("processor argument " + base::quote(value) +
                         " lies outside the libraries folder");
    }
    value = (env::LibrariesDir / specifier->Path()).string();
  } else if (value.starts_with("'") && value.ends_with("'")) {
    value = std::string(trimRight(trimLeft(value, '\''), '\''));
  }
  return value;
}

// Processor jars must already be in LibrariesDir when this is called, since their manifests are
// read here to find the main class. Nothing is run: the result is the argument lists, in profile
// order. The call may download the installer and writes embedded files to TmpDir.
base::Result<std::vector<ForgeProcessor>> InstallerSource::FetchPostProcessors(
    const base::Deployment& deployment, const std::string& gameVersion,
    const std::string& loaderVersion) const {
  base::Result<ZipFile> installer = FetchInstaller(loaderVersion);
  if (!installer) return base::wrap("fetch installer", installer.error());
  base::Result<ForgeMeta> meta = metaFromInstaller(*installer, loaderVersion);
  if (!meta) return base::wrap("retrieve metadata", meta.error());
  const ForgeInstallProfile& profile = meta->Profile;

  std::string patchedText;
  if (auto it = profile.Data.find("PATCHED"); it != profile.Data.end()) {
    patchedText = trimBrackets(it->second.Client);
  }
  base::Result<LibrarySpecifier> patched = NewLibrarySpecifier(patchedText);
  if (!patched) return base::wrap("invalid patched client specifier", patched.error());
  std::error_code ec;
  // Leaves before any file is extracted or the game's metadata is requested. If the check itself
  // fails, exists() returns false and the processors are listed.
  if (fs::exists(env::LibrariesDir / patched->Path(), ec)) return std::vector<ForgeProcessor>{};

  // Holds pointers into meta->Profile.Libraries, so `meta` must stay alive and unchanged until the
  // commands are built; the `processors` list below depends on it too. For libraries with equal
  // specifier strings, emplace keeps the first.
  std::unordered_map<std::string, const Library*> libraries;
  for (const Library& library : profile.Libraries) {
    libraries.emplace(library.Specifier.String(), &library);
  }

  std::vector<const ForgeProcessorSpec*> processors;
  for (const auto& processor : profile.Processors) {
    if (runsOnClient(processor)) processors.push_back(&processor);
  }

  std::unordered_map<std::string, std::string> data;
  for (const auto& [key, entry] : profile.Data) {
    std::string value = entry.Client;
    // A leading "/" marks a file inside the installer: "/data/a.bin" is entry "data/a.bin" and is
    // extracted to TmpDir/data/a.bin. The slash must go before joining, because on POSIX systems
    // fs::path's "/" operator drops the left side when the right side is absolute.
    if (value.starts_with("/")) {
      fs::path target = (env::TmpDir / value.substr(1)).lexically_normal();
      // Checked before extractEntry, which creates folders and writes wherever the target points.
      if (!base::isInside(env::TmpDir, target)) {
        return base::Error("embedded installer file " + base::quote(value) +
                           " lies outside the temporary folder");
      }
      if (base::Status st = extractEntry(*installer, value.substr(1), target); !st) {
        return st.error();
      }
      // Processors get the extracted file's path in place of the entry name.
      value = target.string();
    }
    data[key] = std::move(value);
  }
  // Set after the loop, as is MINECRAFT_JAR, so these values replace profile entries with the same
  // key.
  data["SIDE"] = "client";

  base::Result<VersionMeta> game = FetchVersionMeta(deployment, gameVersion);
  if (!game) return base::wrap("retrieve version metadata", game.error());
  data["MINECRAFT_JAR"] = (env::LibrariesDir / game->Client().Artifact.Path).string();

  std::vector<ForgeProcessor> out;
  for (const ForgeProcessorSpec* processor : processors) {
    // The spec holds only a specifier; the path on disk comes from the profile library with the
    // same specifier string. A processor whose jar is not listed there fails the whole call.
    auto jar = libraries.find(processor->Jar.String());
    if (jar == libraries.end()) return base::Error("post processor library not found");
    fs::path jarPath = env::LibrariesDir / jar->second->Artifact.Path;
    base::Result<std::string> mainClass = processorMainClass(jarPath);
    if (!mainClass) return mainClass.error();

    std::string classpath;
    for (const auto& specifier : processor->Classpath) {
      auto library = libraries.find(specifier.String());
      if (library == libraries.end()) return base::Error("post processor library not found");
      // Each library is followed by ":", and the processor's own jar comes last without one:
      // "x.jar:y.jar:tool.jar". With no classpath entries, the jar stands alone.
      classpath += (env::LibrariesDir / library->second->Artifact.Path).string() + ":";
    }
    classpath += jarPath.string();

    ForgeProcessor command;
    // Java takes whatever follows the main class as program arguments, so the resolved ones must
    // be appended after these three.
    command.JavaArgs = {"-cp", classpath, *mainClass};
    for (const std::string& arg : processor->Args) {
      base::Result<std::string> value = resolveProcessorArgument(arg, data);
      // One argument that cannot be resolved discards the commands built so far, so the caller
      // does not get a partial list.
      if (!value) return value.error();
      command.JavaArgs.push_back(std::move(*value));
    }
    out.push_back(std::move(command));
  }
  return out;
}

}  // namespace velmor::meta
