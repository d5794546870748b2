/*
 * Checks that writeJvmArgFile turns a list of JVM options into a file from which the same options
 * come back unchanged, and that App::startup removes such files when an earlier run left them. The
 * expected text and permission bits are pinned first. The same writer's output then goes through
 * an installed Java runtime as an "@file" argument, and the properties it prints are parsed and
 * compared with the input. The last test needs the files written before startup runs, because
 * startup does the removing.
 */
#include "backend/play/jvm_arg_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "backend/app.h"
#include "base/process.h"
#include "tests/support/recording_ports.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace velmor::backend {
namespace {

namespace fs = std::filesystem;
using testing::readText;

TEST(JvmArgFile, OwnerOnlyAndEveryValueStaysOneArgument) {
  testing::TempDir dir;
  auto folder = dir / "launch";
  auto path = writeJvmArgFile(folder, {"-Dvelmor.auth.token=p a\"s\\s", "-Dvelmor.play=x"});
  ASSERT_TRUE(path.ok()) << path.error().message();
  struct stat st {};
  ::stat(path->c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::stat(folder.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Quotes around each line keep the space inside one argument, and each inner quote or backslash
  // gains a backslash: p a"s\s is stored as p a\"s\\s.
  EXPECT_EQ(readText(*path), "\"-Dvelmor.auth.token=p a\\\"s\\\\s\"\n\"-Dvelmor.play=x\"\n");
}

// A Java runtime installed on this machine: Debian's OpenJDK 17, else "java" on PATH.
std::optional<fs::path> installedJava() {
  const fs::path debian = "/usr/lib/jvm/java-17-openjdk-amd64/bin/java";
  if (::access(debian.c_str(), X_OK) == 0) return debian;
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry, as in "/usr/bin::/bin", stands for the current directory.
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / "java";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// The "velmor.*" lines of "-XshowSettings:properties" ("    key = value").
std::map<std::string, std::string> velmorProperties(const std::string& output) {
  std::map<std::string, std::string> out;
  std::istringstream lines(output);
  std::string line;
  const std::string indent = "    velmor.";
  while (std::getline(lines, line)) {
    if (line.rfind(indent, 0) != 0) continue;
    const size_t eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    // The first " = " splits the line, so later equals signs and outer spaces stay in the value.
    // For "    velmor.key.mod = k=v==w", eq is 18: the key is the 14 characters from 4, the value
    // starts at 21.
    out[line.substr(4, eq - 4)] = line.substr(eq + 3);
  }
  return out;
}

TEST(JvmArgFile, RealJvmReadsBackExactlyTheSameValues) {
  auto java = installedJava();
  if (!java) {
    GTEST_SKIP() << "no Java runtime installed (scripts/install-deps installs "
                    "openjdk-17-jre-headless)";
  }
  // The last value ends in a backslash, which would escape the closing quote if it were written
  // singly.
  const std::map<std::string, std::string> values = {
      {"velmor.auth.token", "p a\"ss\" w\\o\\\\rd"},
      {"velmor.key.mod", "k=v==w"},
      {"velmor.key.op", "Şifre ğüşiöç İIı"},
      {"velmor.key.guide", "  leading and trailing  "},
      {"velmor.play", "#not-a-comment 'single' @at\ttab \\\\server\\share\\"},
  };
  std::vector<std::string> arguments;
  for (const auto& [key, value] : values) arguments.push_back("-D" + key + "=" + value);
  testing::TempDir dir;
  auto file = writeJvmArgFile(dir / "launch", arguments);
  ASSERT_TRUE(file.ok()) << file.error().message();

  base::ProcessSpec spec;
  // -version lets the JVM exit without a main class once the settings are printed.
  spec.argv = {java->string(), "@" + file->string(), "-XshowSettings:properties", "-version"};
  // The JVM decodes its options in the locale's encoding; the launcher's players run with
  // a UTF-8 one.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // An inherited LC_ALL is dropped so that the one appended below is the only one; it overrides
    // LANG and LC_CTYPE, which may stay.
    if (entry.rfind("LC_ALL=", 0) != 0) env.push_back(entry);
  }
  env.push_back("LC_ALL=C.UTF-8");
  spec.env = env;
  auto run = base::runWithTimeout(spec, std::chrono::seconds(120));
  ASSERT_TRUE(run.ok()) << run.error().message();
  ASSERT_TRUE(run->status.success()) << run->output;
  EXPECT_EQ(velmorProperties(run->output), values) << run->output;
}

TEST(JvmArgFile, LeftoversAreRemovedAtStartUp) {
  testing::TempDir dir;
  const fs::path launch = dir / "data" / kLaunchSecretsDirName;
  fs::create_directories(dir / "data");
  auto first = writeJvmArgFile(launch, {"-Dvelmor.auth.token=left-behind"});
  auto second = writeJvmArgFile(launch, {"-Dvelmor.key.op=left-behind"});
  ASSERT_TRUE(first.ok() && second.ok());
  testing::writeText(launch / "notes.txt", "not an argument file");
  // A directory with the .args ending shows that the name alone does not get an entry removed.
  fs::create_directories(launch / "jvm-folder.args");

  testing::RecordingEventSink sink;
  testing::FakeShellPort shell;
  App app(base::Deployment{}, dir / "data");
  app.startup({&sink, &shell});

  EXPECT_FALSE(fs::exists(*first));
  EXPECT_FALSE(fs::exists(*second));
  EXPECT_TRUE(fs::exists(launch / "notes.txt"));
  EXPECT_TRUE(fs::is_directory(launch / "jvm-folder.args"));
  // A start-up without a launch folder is fine too.
  testing::TempDir fresh;
  App other(base::Deployment{}, fresh / "data");
  other.startup({&sink, &shell});
  // Startup must not create the folder either.
  EXPECT_FALSE(fs::exists(fresh / "data" / kLaunchSecretsDirName));
}

}  // namespace
}  // namespace velmor::backend
