/*
 * Checks how output is cut into lines, first on fixed chunks and then on real child processes.
 * OutputLineSplitter keeps an unfinished line between calls to feed, and finish hands out what is
 * left. readOutputLines takes over the pipes and calls each stream's callback until the streams
 * end or a wake signal fires.
 */
#include "base/output_lines.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

namespace velmor::base {
namespace {

TEST(OutputLines, SplittingRules) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  // Limit 8: up to 7 bytes and the line feed are one line.
  const Case cases[] = {
      {"plain", {"abc\ndef\n"}, {"abc", "def"}},
      {"crlf and last line", {"a\r\nb"}, {"a", "b"}},
      {"empty lines", {"\n\n"}, {"", ""}},
      {"exactly at the limit", {"1234567\n"}, {"1234567"}},
      {"one over", {"12345678\n"}, {"1234567", "8"}},
      {"long", {"12345678901234567890\n"}, {"1234567", "8901234", "567890"}},
      {"split before crlf", {"1234567\r\n"}, {"1234567"}},
      {"pieces across chunks", {"12", "345", "67", "8", "\nx\n"}, {"1234567", "8", "x"}},
      {"carriage return inside", {"a\rb\n"}, {"a\rb"}},
  };
  for (const auto& c : cases) {
    // With limit 8, "12345678\n" becomes "1234567" and "8": a full piece of 7 bytes goes out and
    // the rest starts a new line. For "1234567\r\n" the carriage return belongs to the line ending
    // and must not produce an extra line.
    OutputLineSplitter splitter(8);
    std::vector<std::string> got;
    auto collect = [&](std::string_view line) { got.emplace_back(line); };
    for (const auto& chunk : c.chunks) splitter.feed(chunk, collect);
    // Without this the last line of "a\r\nb" would be lost, as no line feed ever completes it.
    splitter.finish(collect);
    EXPECT_EQ(got, c.lines) << c.name;

    // Byte by byte gives the same lines.
    OutputLineSplitter single(8);
    std::vector<std::string> bytewise;
    auto collect2 = [&](std::string_view line) { bytewise.emplace_back(line); };
    for (const auto& chunk : c.chunks) {
      // Single bytes put a chunk border at every position, including between a carriage return and
      // its line feed.
      for (char ch : chunk) single.feed(std::string_view(&ch, 1), collect2);
    }
    single.finish(collect2);
    EXPECT_EQ(bytewise, c.lines) << c.name << " (byte by byte)";
  }
}

TEST(OutputLines, ReadsEveryStreamOfAChildToItsEnd) {
  ProcessSpec spec;
  // The 70000 bytes on stderr are more than a pipe commonly holds, so a reader that drained stdout
  // first could leave the child stuck in its write.
  spec.argv = {"sh", "-c",
               "printf 'out one\\nout two'; printf 'err one\\r\\n' >&2; "
               "head -c 70000 /dev/zero | tr '\\0' e >&2"};
  spec.pipeStdout = true;
  spec.pipeStderr = true;
  auto child = ChildProcess::start(spec);
  ASSERT_TRUE(child.ok()) << child.error().message();
  std::vector<std::string> out;
  std::vector<std::string> err;
  std::vector<OutputStream> streams;
  streams.push_back(
      {std::move(child->stdoutPipe()), [&](std::string_view line) { out.emplace_back(line); }});
  streams.push_back(
      {std::move(child->stderrPipe()), [&](std::string_view line) { err.emplace_back(line); }});
  // Comes before wait() because a child blocked on a full pipe would never exit.
  readOutputLines(std::move(streams));
  ASSERT_TRUE(child->wait().ok());
  EXPECT_EQ(out, (std::vector<std::string>{"out one", "out two"}));
  ASSERT_EQ(err.size(), 3u);
  EXPECT_EQ(err[0], "err one");
  // The run of e has no line feed, so it is cut after kOutputLineLimit - 1 bytes and the rest
  // becomes the third line.
  EXPECT_EQ(err[1], std::string(kOutputLineLimit - 1, 'e'));
  EXPECT_EQ(err[2], std::string(70000 - (kOutputLineLimit - 1), 'e'));
}

TEST(OutputLines, AFiredWakeSignalEndsTheReadingOfARunningChild) {
  ProcessSpec spec;
  // exec replaces the shell with sleep under the same process id, so the kill below reaches the
  // sleep itself.
  spec.argv = {"sh", "-c", "echo started; exec sleep 30"};
  spec.pipeStdout = true;
  auto child = ChildProcess::start(spec);
  ASSERT_TRUE(child.ok());
  WakeSignal wake;
  std::vector<std::string> lines;
  std::vector<OutputStream> streams;
  streams.push_back({std::move(child->stdoutPipe()), [&](std::string_view line) {
                       lines.emplace_back(line);
                       // Fired from inside the callback, so the reading must stop after this line
                       // although the pipe stays open for another 30 s.
                       wake.fire();
                     }});
  readOutputLines(std::move(streams), &wake);
  EXPECT_EQ(lines, std::vector<std::string>{"started"});
  auto running = child->tryWait();
  ASSERT_TRUE(running.ok());
  // No value means that the child is still running: the signal ended the reading, not the process.
  EXPECT_FALSE(running->has_value());
  ::kill(child->pid(), SIGKILL);
  auto ended = child->wait();
  ASSERT_TRUE(ended.ok());
  EXPECT_EQ(ended->text(), "signal: killed");
  // The process has already been collected by wait(), so the result must be remembered and given
  // again.
  auto again = child->tryWait();
  ASSERT_TRUE(again.ok() && again->has_value());
  EXPECT_EQ((*again)->text(), "signal: killed");
}

}  // namespace
}  // namespace velmor::base
