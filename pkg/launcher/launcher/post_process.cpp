#include "pkg/launcher/launcher/post_process.h"

#include <cstdio>
#include <vector>

#include "base/output_lines.h"
#include "base/process.h"

namespace velmor::launcher {
namespace {

// Error output is passed on to our standard output line by line; standard output is read
// and dropped (so the child never blocks on a full pipe).
void pumpOutput(base::ChildProcess& child) {
  std::vector<base::OutputStream> streams;
  streams.push_back({std::move(child.stdoutPipe()), [](std::string_view) {}});
  streams.push_back({std::move(child.stderrPipe()), [](std::string_view line) {
                       std::fwrite(line.data(), 1, line.size(), stdout);
                       std::fputc('\n', stdout);
                       std::fflush(stdout);
                     }});
  base::readOutputLines(std::move(streams));
}

}  // namespace

base::Status postProcess(const std::string& javaPath, const std::string& gameDir,
                         const std::vector<meta::ForgeProcessor>& processors) {
  for (const meta::ForgeProcessor& processor : processors) {
    base::ProcessSpec spec;
    spec.argv.push_back(javaPath);
    spec.argv.insert(spec.argv.end(), processor.JavaArgs.begin(), processor.JavaArgs.end());
    spec.workDir = gameDir;
    spec.pipeStdout = true;
    spec.pipeStderr = true;
    base::Result<base::ChildProcess> child = base::ChildProcess::start(spec);
    if (!child) return child.error();
    pumpOutput(*child);
    base::Result<base::ExitStatus> status = child->wait();
    if (!status) return status.error();
    if (!status->success()) return base::Error(status->text());
  }
  return {};
}

}  // namespace velmor::launcher
