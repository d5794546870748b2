// The two ways the backend reaches the window: events to the page and a few shell
// services. Transports implement them; tests pass recording fakes.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace velmor::backend {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Emits a named event with one payload; may be called from any thread.
  virtual void emit(const std::string& name, const base::Json& payload) = 0;
};

struct FileFilter {
  std::string displayName;  // "Minecraft Mod (*.jar)"
  std::string pattern;      // "*.jar", or several joined by ";": "*.jar;*.zip"
};

struct OpenFileOptions {
  std::string title;
  std::vector<FileFilter> filters;
};

class ShellPort {
 public:
  virtual ~ShellPort() = default;
  // The chosen file's path; "" when the player cancelled.
  virtual base::Result<std::string> openFileDialog(const OpenFileOptions& options) = 0;
  // Asks the shell to end its run.
  virtual void quit() = 0;
};

// What the shell hands over at start-up.
struct ShellContext {
  EventSink* events = nullptr;
  ShellPort* shell = nullptr;
};

}  // namespace velmor::backend
