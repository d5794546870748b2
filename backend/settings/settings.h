// The player's launch preferences ("settings.json", "extended_settings.json" in the data
// directory) and the game's own "options.txt" lines: the records, SettingsStore which reads
// and writes them, and the helpers below.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/json_fields.h"

namespace velmor::backend {

inline constexpr std::string_view kSettingsFileName = "settings.json";
inline constexpr std::string_view kExtendedSettingsFileName = "extended_settings.json";

// The JVM options a fresh install starts with (one line, 196 characters).
inline constexpr std::string_view kDefaultJvmArgs =
    "-XX:+UnlockExperimentalVMOptions -XX:+UseG1GC -XX:G1NewSizePercent=20 "
    "-XX:G1ReservePercent=20 -XX:MaxGCPauseMillis=50 -XX:+DisableExplicitGC "
    "-XX:+UseStringDeduplication -XX:+ParallelRefProcEnabled";

// The small record of "settings.json". MaxRam is derived on every read, never trusted.
struct Settings {
  int64_t RamAllocation = 0;  // GiB
  int64_t MaxRam = 0;         // GiB

  bool operator==(const Settings&) const = default;
};

// Everything the settings screen and the launch use. Field order is the file's key order.
struct ExtendedSettings {
  int64_t RamAllocation = 0;
  int64_t MaxRam = 0;
  std::string GarbageCollector;
  int64_t ChunkDistance = 0;
  bool VSync = false;
  bool Fullscreen = false;
  std::string JvmArgs;
  bool CloseOnGameStart = false;
  int64_t WindowWidth = 0;
  int64_t WindowHeight = 0;
  std::string Theme;

  bool operator==(const ExtendedSettings&) const = default;
};

// Keys in field order, for both json and ordered_json.
template <class J>
void to_json(J& j, const Settings& s) {
  j = J::object();
  j["ramAllocation"] = s.RamAllocation;
  j["maxRam"] = s.MaxRam;
}

template <class J>
void to_json(J& j, const ExtendedSettings& s) {
  j = J::object();
  j["ramAllocation"] = s.RamAllocation;
  j["maxRam"] = s.MaxRam;
  j["garbageCollector"] = s.GarbageCollector;
  j["chunkDistance"] = s.ChunkDistance;
  j["vsync"] = s.VSync;
  j["fullscreen"] = s.Fullscreen;
  j["jvmArgs"] = s.JvmArgs;
  j["closeOnGameStart"] = s.CloseOnGameStart;
  j["windowWidth"] = s.WindowWidth;
  j["windowHeight"] = s.WindowHeight;
  j["theme"] = s.Theme;
}

// Strict: a value of the wrong type throws base::JsonDecodeError; missing keys and nulls keep
// the field's current value; extra keys are ignored.
void from_json(const base::Json& j, Settings& s);
void from_json(const base::Json& j, ExtendedSettings& s);

// The RAM upper bound in GiB for a machine with `totalBytes` of physical memory:
// three quarters of it, truncated, at least 2 (a failed probe reports 0 bytes).
int64_t deriveMaxRam(uint64_t totalBytes);

// The default record for that bound: RamAllocation min(4, maxRam), G1GC, 12 chunks,
// VSync on, windowed 1280x720, the default JVM string, theme "dark".
ExtendedSettings defaultExtendedSettings(int64_t maxRam);

// Sets one "key:value" line of the game's options file: the first line that begins with
// key + ":" is replaced, otherwise the line is appended; a missing file is created with
// that one line and a final newline. Failures are logged, never returned (the launch goes
// on without the option).
void setMinecraftOption(const std::filesystem::path& path, const std::string& key,
                        const std::string& value);
// The same edit for a caller that answers the player: the error of reading an existing file
// ("Failed to read options.txt: ...") or of writing it ("Failed to write options.txt: ...").
base::Status changeMinecraftOption(const std::filesystem::path& path, const std::string& key,
                                   const std::string& value);
// The value of the first line that begins with key + ":" (a "\r" ending the line dropped);
// nothing when the file or the line is missing.
base::Result<std::optional<std::string>> readMinecraftOption(const std::filesystem::path& path,
                                                             const std::string& key);

// The two settings files of the data directory, with MaxRam derived from this machine.
class SettingsStore {
 public:
  explicit SettingsStore(std::filesystem::path dataDir);

  // Bound. The Get operations always answer a usable record: the stored one with MaxRam
  // derived from physical memory (RamAllocation capped to it), or the defaults together
  // with the error of reading or decoding. A missing file is the defaults, no error.
  base::WithError<Settings> GetSettings();
  base::Json SaveSettings(Settings settings);
  base::WithError<ExtendedSettings> GetExtendedSettings();
  base::Json SaveExtendedSettings(ExtendedSettings settings);

  // The probe of total physical memory in bytes (0 on failure); the system's by default.
  void setMemoryProbe(std::function<uint64_t()> probe);
  // The RAM upper bound in GiB for this machine.
  int64_t maxRam() const;

 private:
  std::filesystem::path dataDir_;
  std::function<uint64_t()> memoryProbe_;  // null means the system's probe
};

}  // namespace velmor::backend
