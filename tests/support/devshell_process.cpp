/*
 * Starts the dev shell as a child, learns its address and token from the first line it prints, and
 * then talks to it over HTTP. After that line a thread collects the rest of its output in a buffer
 * guarded by a mutex, which output() and waitForOutput() read. The constructor returns only once
 * the address is known, so the other methods can rely on it. The destructor ends the child before
 * it joins the reading thread.
 */
#include "tests/support/devshell_process.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "tests/support/programs.h"
#include "tests/support/wait.h"

extern char** environ;

namespace velmor::testing {

DevShellProcess::DevShellProcess(const std::filesystem::path& home,
                                 std::vector<std::string> extraArgs,
                                 const std::filesystem::path& binary) {
  base::ProcessSpec spec;
  // Port 0 lets the system pick a free port, so tests can run side by side. The first line tells
  // which one it was.
  spec.argv = {binary.empty() ? testing::program("velmor-devshell").string() : binary.string(),
               "--port", "0"};
  spec.argv.insert(spec.argv.end(), extraArgs.begin(), extraArgs.end());
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // The compared lengths include the "=", so a variable such as HOMEPAGE is kept. XDG_DATA_HOME
    // is dropped because it would lead data away from the given home.
    if (std::strncmp(*e, "HOME=", 5) != 0 && std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0) {
      env.emplace_back(*e);
    }
  }
  env.push_back("HOME=" + home.string());
  spec.env = env;
  spec.pipeStdout = true;
  auto started = base::ChildProcess::start(spec);
  if (!started) throw std::runtime_error(started.error().message());
  child_.emplace(std::move(*started));

  int fd = child_->stdoutPipe().get();
  // Reading one byte at a time takes nothing beyond the newline, so the later output is left whole
  // for the thread below.
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') firstLine_ += c;
  const std::string prefix = "velmor-devshell listening on ";
  if (firstLine_.rfind(prefix, 0) != 0) {
    ::kill(child_->pid(), SIGKILL);
    (void)child_->wait();
    throw std::runtime_error("unexpected first line: " + firstLine_);
  }
  std::string url = firstLine_.substr(prefix.size());
  const std::string mark = "/#token=";
  size_t q = url.find(mark);
  if (q == std::string::npos) {
    ::kill(child_->pid(), SIGKILL);
    (void)child_->wait();
    throw std::runtime_error("no token in the address: " + firstLine_);
  }
  baseUrl_ = url.substr(0, q);
  token_ = url.substr(q + mark.size());
  // Reading goes on even if no test asks for the output, since a child that fills the pipe would
  // block on its next print.
  drain_ = std::thread([this, fd] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
      std::lock_guard lock(outMutex_);
      output_.append(buf, static_cast<size_t>(n));
    }
  });
}

// The order matters: the reading thread ends when the pipe does, so the child is killed and reaped
// before the join. The pipe belongs to child_, which is still alive at that point.
DevShellProcess::~DevShellProcess() {
  if (child_ && base::processAlive(child_->pid())) ::kill(child_->pid(), SIGKILL);
  if (child_) (void)child_->wait();
  if (drain_.joinable()) drain_.join();
}

// Throws when the request fails or the reply is not JSON. The HTTP status is not looked at, so an
// error reply with a JSON body is returned like any other.
base::Json DevShellProcess::call(const std::string& name, const base::Json& args) {
  auto r = post("/bridge/call", base::toJsonText(base::Json{{"name", name}, {"args", args}}),
                {{"X-Velmor-Token", token_}});
  if (!r) throw std::runtime_error(r.error().message());
  auto j = base::parseJson(r->body);
  if (!j) throw std::runtime_error("reply is not JSON: " + r->body);
  return *j;
}

base::Result<base::HttpResponse> DevShellProcess::post(const std::string& path,
                                                       const std::string& body,
                                                       const base::HttpHeaders& headers) {
  return base::defaultHttpClient().post(baseUrl_ + path, body, "application/json",
                                        {.headers = headers});
}

base::Result<base::ExitStatus> DevShellProcess::wait() {
  return child_->wait();
}

std::string DevShellProcess::output() const {
  std::lock_guard lock(outMutex_);
  return output_;
}

bool DevShellProcess::waitForOutput(const std::string& text,
                                    std::chrono::milliseconds limit) const {
  // Each try takes a fresh copy through output(), so the lock is not held between tries.
  return waitUntil([&] { return output().find(text) != std::string::npos; }, limit);
}

}  // namespace velmor::testing
