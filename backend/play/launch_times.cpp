/*
 * Collects timed spans of a start's steps and turns them into text lines. A Run notes its begin
 * time when constructed and hands its span to record() when it ends or is destroyed. report()
 * copies the spans under the mutex that record() takes, then formats the copy unlocked. A run that
 * has not ended by then is absent from the lines.
 */
#include "backend/play/launch_times.h"

#include <fmt/format.h>

#include <algorithm>

namespace velmor::backend {

namespace {

double msBetween(LaunchTimes::Clock::time_point from, LaunchTimes::Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

void LaunchTimes::Run::end() {
  // A null times_ marks a run already ended or moved from, so end() followed by the destructor
  // records one span, not two.
  if (times_ == nullptr) return;
  times_->record(step_, begin_, Clock::now());
  times_ = nullptr;
}

void LaunchTimes::record(Step step, Clock::time_point begin, Clock::time_point end) {
  std::lock_guard lock(mutex_);
  spans_.push_back({step, begin, end});
}

const char* LaunchTimes::name(Step step) {
  switch (step) {
    case Step::kJava:
      return "Java check";
    case Step::kModsSync:
      return "mods sync";
    case Step::kOwnModCheck:
      return "own-mod check";
    case Step::kMetadata:
      return "metadata";
    case Step::kVerification:
      return "verification";
    case Step::kArgFile:
      return "argument file";
    case Step::kProcessStart:
      return "process start";
  }
  return "?";
}

std::vector<std::string> LaunchTimes::report(Clock::time_point end) const {
  std::vector<Span> spans;
  {
    std::lock_guard lock(mutex_);
    spans = spans_;
  }
  // Spans are stored in the order they were recorded, so they are sorted by begin here; ties keep
  // their recorded order.
  std::stable_sort(spans.begin(), spans.end(),
                   [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::vector<std::string> lines;
  lines.push_back(
      fmt::format("start: {:.1f} ms from the press to the game's process", msBetween(press_, end)));
  for (const Span& span : spans) {
    std::vector<std::string> beside;
    for (const Span& other : spans) {
      if (&other == &span || other.step == span.step) continue;
      // Strict on both sides: 0-50 and 50-80 ms only touch and do not count, 0-50 and 40-80 do.
      const bool overlaps = other.begin < span.end && span.begin < other.end;
      const char* otherName = name(other.step);
      if (overlaps && std::find(beside.begin(), beside.end(), otherName) == beside.end()) {
        beside.emplace_back(otherName);
      }
    }
    std::string line = fmt::format("{}: {:.1f}-{:.1f} ms ({:.1f} ms)", name(span.step),
                                   msBetween(press_, span.begin), msBetween(press_, span.end),
                                   msBetween(span.begin, span.end));
    if (!beside.empty()) line += fmt::format(", beside {}", fmt::join(beside, ", "));
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace velmor::backend
