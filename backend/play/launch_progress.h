// One bar for a launch. The Java check, the server mods sync and the installer's preparation
// run partly side by side; each reports to its own track, and the player sees one title (the
// step holding up the start), its message and one figure that never goes back and reaches
// 100 only when the game's process runs.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "backend/core/ports.h"
#include "backend/core/progress.h"
#include "base/task_group.h"

namespace velmor::backend {

class LaunchProgress {
 public:
  // In the order in which they hold up the start: Prepare waits for Java, the game's start
  // waits for the mods, and the start itself comes last.
  enum class Step { kJava, kPrepare, kMods, kStart };

  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit LaunchProgress(EventSink& events, Clock clock = {});

  // Where a step reports; valid as long as this object.
  StepProgress& track(Step step) { return tracks_[index(step)]; }
  // The step's share is complete; its title is no longer shown.
  void finish(Step step);
  // The game's process runs: the bar shows 100.
  void started();
  // Nothing more of this launch is shown, then the error modal.
  void fail(const std::string& title, const std::string& message);
  // Nothing more of this launch is shown; the caller tells the page how it ended.
  void close();

  // The launch's figure now (0..100).
  int percent() const;

 private:
  struct Track final : StepProgress {
    LaunchProgress* owner = nullptr;
    Step step{};
    std::string title;
    std::string message;
    double done = 0;
    bool finished = false;
    void report(const std::string& title, const std::string& message, double done) override;
    void fail(const std::string& title, const std::string& message) override {
      owner->fail(title, message);
    }
  };
  static constexpr size_t kSteps = 4;
  static size_t index(Step step) { return static_cast<size_t>(step); }

  void update(Track& track, const std::string& title, const std::string& message, double done);
  // Sends the modal when something the player reads changed (a message alone at most every
  // kMinGap, so thousands of files do not flood the page; one held back is sent once the gap
  // has passed, so the last of a burst is shown).
  void publishLocked(bool force);
  void flushLater();
  int percentLocked() const;

  EventSink& events_;
  Clock clock_;
  mutable std::mutex mutex_;
  std::array<Track, kSteps> tracks_;
  bool closed_ = false;
  bool running_ = false;  // the game's process started
  int shownPercent_ = 0;
  std::string shownTitle_;
  std::string shownMessage_;
  std::chrono::steady_clock::time_point lastSent_{};
  bool heldBack_ = false;      // a message not shown yet
  bool flushPending_ = false;  // a flush is on its way
  // Last: destroyed first, its flush ends before what it uses.
  base::TaskGroup flusher_{"progress flush"};
};

}  // namespace velmor::backend
