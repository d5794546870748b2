/*
 * Builds the JSON payloads of the status and modal events, and routes a step's news to its
 * StepProgress when there is one, else to a modal of its own.
 */
#include "backend/core/notices.h"

#include "backend/core/progress.h"

namespace velmor::backend {

void sendStatus(EventSink& events, const std::string& message, const std::string& type) {
  events.emit("status", {{"message", message}, {"type", type}});
}

void sendModal(EventSink& events, const std::string& type, const std::string& title,
               const std::string& message, std::optional<int> percent) {
  base::Json payload = {
      {"type", type}, {"title", title}, {"message", message}, {"autoClose", type != "loading"}};
  // The key is left out when no percent is given, so 0 and no figure stay distinct for the page.
  if (percent) payload["percent"] = *percent;
  events.emit("modal", payload);
}

void showStep(EventSink& events, StepProgress* progress, const std::string& title,
              const std::string& message, double done) {
  if (progress != nullptr) {
    progress->report(title, message, done);
  } else {
    // This route has no place for `done`, so a step shown alone gives no percent.
    sendModal(events, "loading", title, message);
  }
}

void showStepError(EventSink& events, StepProgress* progress, const std::string& title,
                   const std::string& message) {
  if (progress != nullptr) {
    progress->fail(title, message);
  } else {
    sendModal(events, "error", title, message);
  }
}

}  // namespace velmor::backend
