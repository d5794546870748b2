/*
 * Assembles the Java command line from a prepared environment and hands it to the given starter,
 * whose status is returned.
 */
#include <filesystem>
#include <system_error>

#include "base/os.h"
#include "pkg/launcher/launcher/launcher.h"

namespace velmor::launcher {

base::Status Launch(const ProcessStarter& starter, const LaunchEnvironment& environment) {
  std::error_code ec;
  if (!std::filesystem::exists(environment.JavaPath, ec)) {
    return base::Error("Java executable does not exist");
  }
  if (!starter) return base::Error("no process starter");

  std::string classpath;
  for (size_t i = 0; i < environment.Classpath.size(); ++i) {
    // The separator goes only between entries: "a.jar" and "b.jar" become "a.jar:b.jar" where it
    // is a colon.
    if (i > 0) classpath += base::kPathListSeparator;
    classpath += environment.Classpath[i];
  }
  ProcessCommand command;
  command.Path = environment.JavaPath;
  // By convention the first argument is the program itself.
  command.Args.push_back(environment.JavaPath);
  command.Args.insert(command.Args.end(), environment.JavaArgs.begin(), environment.JavaArgs.end());
  command.Args.push_back("-cp");
  command.Args.push_back(classpath);
  // Java passes everything after the main class to the game, so JVM options must come before it.
  command.Args.push_back(environment.MainClass);
  command.Args.insert(command.Args.end(), environment.GameArgs.begin(), environment.GameArgs.end());
  command.Dir = environment.GameDir;
  return starter(command);
}

}  // namespace velmor::launcher
