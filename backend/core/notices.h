// The two event shapes most operations report through: a status line and a modal.
#pragma once

#include <optional>
#include <string>

#include "backend/core/ports.h"

namespace velmor::backend {

// "status" {message, type}.
void sendStatus(EventSink& events, const std::string& message, const std::string& type);
// "modal" {type, title, message, autoClose}: every modal but "loading" closes itself. A
// launch's "loading" modals add "percent" (0..100), the launch's one figure.
void sendModal(EventSink& events, const std::string& type, const std::string& title,
               const std::string& message, std::optional<int> percent = std::nullopt);

}  // namespace velmor::backend
