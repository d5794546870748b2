#include "backend/play/launch_progress.h"

#include <algorithm>
#include <cmath>

#include "backend/core/notices.h"

namespace velmor::backend {
namespace {

// Shares of the bar. Fixed, so a step that learns late how much it has to do never pulls the
// figure back: the installer's files are most of a first start, the Java archive next, the
// server's mods last; the start itself is the final step to 100.
constexpr std::array<double, 4> kWeights = {25, 60, 15, 0};
constexpr auto kMinGap = std::chrono::milliseconds(100);
// The title shown before any step has reported.
constexpr const char* kDefaultTitle = "Oyun Başlatılıyor";
constexpr const char* kDefaultMessage = "Başlatma hazırlıkları yapılıyor...";

}  // namespace

LaunchProgress::LaunchProgress(EventSink& events, Clock clock)
    : events_(events), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
  for (size_t i = 0; i < kSteps; ++i) {
    tracks_[i].owner = this;
    tracks_[i].step = static_cast<Step>(i);
  }
}

void LaunchProgress::Track::report(const std::string& t, const std::string& m, double d) {
  owner->update(*this, t, m, d);
}

void LaunchProgress::update(Track& track, const std::string& title, const std::string& message,
                            double done) {
  std::lock_guard lock(mutex_);
  if (closed_ || track.finished) return;
  track.title = title;
  track.message = message;
  // A step's own share never goes back either (a retry starts its count again).
  if (done >= 0) track.done = std::max(track.done, std::min(done, 1.0));
  publishLocked(false);
}

void LaunchProgress::finish(Step step) {
  std::lock_guard lock(mutex_);
  Track& track = tracks_[index(step)];
  if (closed_ || track.finished) return;
  track.done = 1;
  track.finished = true;
  publishLocked(true);
}

void LaunchProgress::started() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  for (Track& track : tracks_) {
    track.done = 1;
    if (track.step != Step::kStart) track.finished = true;
  }
  running_ = true;
  publishLocked(true);
  closed_ = true;  // the game's own events take over
}

void LaunchProgress::fail(const std::string& title, const std::string& message) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    sendModal(events_, "error", title, message);
  }
}

void LaunchProgress::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

void LaunchProgress::flushLater() {
  if (flushPending_) return;
  // Without a thread the next report shows what was held back.
  flushPending_ = flusher_
                      .spawn([this] {
                        if (!flusher_.sleepFor(kMinGap)) return;
                        std::lock_guard lock(mutex_);
                        flushPending_ = false;
                        if (heldBack_ && !closed_) publishLocked(true);
                      })
                      .ok();
}

int LaunchProgress::percent() const {
  std::lock_guard lock(mutex_);
  return percentLocked();
}

int LaunchProgress::percentLocked() const {
  if (running_) return 100;
  double total = 0, done = 0;
  for (size_t i = 0; i < kSteps; ++i) {
    total += kWeights[i];
    done += kWeights[i] * tracks_[i].done;
  }
  const int figure = total > 0 ? static_cast<int>(std::floor(done / total * 100.0)) : 0;
  return std::clamp(figure, shownPercent_, 99);
}

void LaunchProgress::publishLocked(bool force) {
  // The first step still running that has said something holds up the start.
  const Track* holding = nullptr;
  for (const Track& track : tracks_) {
    if (!track.finished && !track.title.empty()) {
      holding = &track;
      break;
    }
  }
  std::string title = holding ? holding->title : shownTitle_;
  std::string message = holding ? holding->message : shownMessage_;
  if (title.empty()) {
    title = kDefaultTitle;
    message = kDefaultMessage;
  }
  const int figure = percentLocked();
  const bool sameText = title == shownTitle_ && message == shownMessage_;
  if (sameText && figure == shownPercent_ && lastSent_ != std::chrono::steady_clock::time_point{}) {
    return;
  }
  const auto now = clock_();
  const bool onlyMessage = title == shownTitle_ && figure == shownPercent_;
  if (onlyMessage && !force && now - lastSent_ < kMinGap) {
    heldBack_ = true;
    flushLater();
    return;
  }
  heldBack_ = false;
  shownTitle_ = title;
  shownMessage_ = message;
  shownPercent_ = figure;
  lastSent_ = now;
  sendModal(events_, "loading", title, message, figure);
}

}  // namespace velmor::backend
