// The bridge over loopback HTTP, for a browser and for end-to-end tests:
//   POST /bridge/call     {"name": "App.X", "args": [...]} → {"ok": true, "result": ...}
//                                                          or {"ok": false, "error": "..."}
//   GET  /bridge/events   text/event-stream of {"name": "...", "payload": ...}
//   POST /shell/dialog    {"path": "..."} queues the answer of the next open-file dialog
//   GET  /                the embedded page (its files need no token: they hold no secret)
// Every bridge request needs the run's random token: header X-Velmor-Token, or for the event
// stream the query "token". The page learns it from the fragment of the printed address.
// A request whose Host or Origin is not the shell's own address (127.0.0.1 or localhost with
// its port) is refused, token or not. A call body over 16 MiB gets a JSON error.
#pragma once

#include <memory>
#include <string>

#include "backend/core/ports.h"
#include "base/error.h"
#include "bridge/registry.h"

namespace velmor::shell {

class HttpShell : public backend::EventSink, public backend::ShellPort {
 public:
  // token: the secret every request must carry (random when empty).
  explicit HttpShell(std::string token = "");
  ~HttpShell() override;

  // Binds 127.0.0.1:port (0 = any free port). Call before run().
  base::Status bind(int port);
  int port() const;
  const std::string& token() const;
  // "http://127.0.0.1:PORT/#token=TOKEN"
  std::string pageUrl() const;

  // Serves the registry's operations until quit(); blocks.
  base::Status run(const bridge::Registry& registry);

  // EventSink
  void emit(const std::string& name, const base::Json& payload) override;
  // ShellPort: answers from the queue filled by POST /shell/dialog.
  base::Result<std::string> openFileDialog(const backend::OpenFileOptions& options) override;
  void quit() override;

  backend::ShellContext context() { return {this, this}; }

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmor::shell
