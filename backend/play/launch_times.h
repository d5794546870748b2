// When each step of one start ran, counted from the press. Told in the log once the game's
// process has started, so that a slow start can be read step by step from a player's log,
// with what ran beside what.
#pragma once

#include <array>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace velmor::backend {

class LaunchTimes {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Step {
    kJava,
    kModsSync,
    kOwnModCheck,
    kMetadata,
    kVerification,
    kArgFile,
    kProcessStart,
  };
  static constexpr size_t kSteps = 7;

  // One run of a step, ended by end() or when it goes out of scope.
  class Run {
   public:
    Run(LaunchTimes& times, Step step) : times_(&times), step_(step), begin_(Clock::now()) {}
    Run(Run&& other) noexcept : times_(other.times_), step_(other.step_), begin_(other.begin_) {
      other.times_ = nullptr;
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    Run& operator=(Run&&) = delete;
    ~Run() { end(); }
    void end();

   private:
    LaunchTimes* times_;
    Step step_;
    Clock::time_point begin_;
  };

  explicit LaunchTimes(Clock::time_point press = Clock::now()) : press_(press) {}

  [[nodiscard]] Run run(Step step) { return Run(*this, step); }
  // A step may run more than once (the own mods are checked twice); each run is kept.
  void record(Step step, Clock::time_point begin, Clock::time_point end);

  static const char* name(Step step);
  // One line a run, in the order the runs began: its name, its span in milliseconds from the
  // press, its length and the steps that ran during part of it. The first line is the whole:
  // "start: 412.3 ms from the press to the game's process".
  std::vector<std::string> report(Clock::time_point end = Clock::now()) const;

 private:
  struct Span {
    Step step;
    Clock::time_point begin;
    Clock::time_point end;
  };
  const Clock::time_point press_;
  mutable std::mutex mutex_;
  std::vector<Span> spans_;
};

}  // namespace velmor::backend
