#include "backend/core/notices.h"

namespace velmor::backend {

void sendStatus(EventSink& events, const std::string& message, const std::string& type) {
  events.emit("status", {{"message", message}, {"type", type}});
}

void sendModal(EventSink& events, const std::string& type, const std::string& title,
               const std::string& message) {
  events.emit(
      "modal",
      {{"type", type}, {"title", title}, {"message", message}, {"autoClose", type != "loading"}});
}

}  // namespace velmor::backend
