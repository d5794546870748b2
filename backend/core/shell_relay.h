// The window's two ports as the subjects hold them from construction on. The shell hands
// its context over only at start-up, so App owns one relay, gives every subject a
// reference to it, and attaches the real ports when they arrive.
#pragma once

#include <mutex>
#include <string>

#include "backend/core/ports.h"

namespace velmor::backend {

class ShellRelay final : public EventSink, public ShellPort {
 public:
  void attach(ShellContext context);
  ShellContext context() const;

  // Before start-up there is no page to hear an event: it is dropped.
  void emit(const std::string& name, const base::Json& payload) override;
  // Before start-up: the error "no window".
  base::Result<std::string> openFileDialog(const OpenFileOptions& options) override;
  void quit() override;

 private:
  mutable std::mutex mutex_;
  ShellContext context_;
};

}  // namespace velmor::backend
