// Where a long step tells how far it has come. Alone, a step shows its own "loading" modals;
// inside a launch it reports to the launch, which folds its steps into one bar.
#pragma once

#include <string>

#include "backend/core/ports.h"

namespace velmor::backend {

class StepProgress {
 public:
  virtual ~StepProgress() = default;
  // The step's title and message as the player reads them, and how much of the step is done
  // (0..1; below 0: unknown, the last share stands).
  virtual void report(const std::string& title, const std::string& message, double done) = 0;
  // The step failed in a way the player must read: no progress of the same run may cover it.
  virtual void fail(const std::string& title, const std::string& message) = 0;
};

// Reports to `progress` when there is one, else shows the step's own "loading" modal.
void showStep(EventSink& events, StepProgress* progress, const std::string& title,
              const std::string& message, double done = -1);
// Sends the "error" modal through `progress` when there is one.
void showStepError(EventSink& events, StepProgress* progress, const std::string& title,
                   const std::string& message);

}  // namespace velmor::backend
