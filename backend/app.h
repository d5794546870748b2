// The backend object bound to the page. Each group of operations lives in its own file;
// this header only declares them.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "backend/auth.h"
#include "backend/ports.h"
#include "base/deployment.h"
#include "base/json.h"

namespace velmor::backend {

class App {
 public:
  App(base::Deployment deployment, std::filesystem::path dataDir);

  // Shell start-up callback: keeps the context.
  void startup(ShellContext ctx);

  // --- bound: start-up (app.cpp)
  std::string Greet(const std::string& name);
  void CloseApp();

  // --- bound: events (events.cpp)
  void SendStatus(const std::string& message, const std::string& type);
  void SendToast(const std::string& message, const std::string& type);
  void SendModal(const std::string& type, const std::string& title, const std::string& message);

  // --- internal
  void emit(const std::string& name, const base::Json& payload);
  const std::filesystem::path& dataDir() const { return dataDir_; }
  const base::Deployment& deployment() const { return deployment_; }
  ShellContext context() const;
  Auth* auth() const { return a; }
  void setAuth(Auth* auth) { a = auth; }

 private:
  ShellContext ctx;
  Auth* a = nullptr;
  std::string modKey;
  std::string opKey;
  std::string guideKey;
  std::string readyUpdatePath;
  std::string readyUpdateVersion;

  base::Deployment deployment_;
  std::filesystem::path dataDir_;
  mutable std::mutex ctxMutex_;
};

// The data directory for `name`: on macOS "~/Library/Application Support/<name>", on
// Linux the XDG data folder ($XDG_DATA_HOME or "~/.local/share") joined with <name>.
// Empty when the home directory is unknown.
std::filesystem::path getAppDataDir(const std::string& name);

// Computes the data directory, points the installer at it, opens the log and creates App.
// Fails only when the data directory cannot be determined.
base::Result<std::unique_ptr<App>> NewApp(base::Deployment deployment);

}  // namespace velmor::backend
