/*
 * App's own senders, which pass everything on through relay_; a toast is sent as a status event,
 * and these modals carry no percent.
 */
#include "backend/app.h"
#include "backend/core/notices.h"

namespace velmor::backend {

void App::SendStatus(const std::string& message, const std::string& type) {
  sendStatus(relay_, message, type);
}

void App::SendToast(const std::string& message, const std::string& type) {
  SendStatus(message, type);
}

void App::SendModal(const std::string& type, const std::string& title, const std::string& message) {
  sendModal(relay_, type, title, message);
}

}  // namespace velmor::backend
