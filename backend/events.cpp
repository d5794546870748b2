#include "backend/app.h"

namespace velmor::backend {

void App::emit(const std::string& name, const base::Json& payload) {
  // Before the shell's start-up callback there is no page to hear it.
  if (EventSink* sink = context().events; sink != nullptr) sink->emit(name, payload);
}

void App::SendStatus(const std::string& message, const std::string& type) {
  emit("status", {{"message", message}, {"type", type}});
}

void App::SendToast(const std::string& message, const std::string& type) {
  SendStatus(message, type);
}

void App::SendModal(const std::string& type, const std::string& title, const std::string& message) {
  emit("modal",
       {{"type", type}, {"title", title}, {"message", message}, {"autoClose", type != "loading"}});
}

}  // namespace velmor::backend
