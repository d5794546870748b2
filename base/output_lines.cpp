/*
 * Turns raw bytes from several descriptors into lines. readOutputLines polls the open streams
 * together with an optional wake descriptor and feeds what it reads to one splitter per stream, so
 * lines from different streams never mix. The splitter holds an unfinished line in pending_
 * between reads and passes each callback a view of it, valid only during that call.
 */
#include "base/output_lines.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace velmor::base {

void OutputLineSplitter::feed(std::string_view bytes, const LineFn& onLine) {
  while (!bytes.empty()) {
    const size_t newline = bytes.find('\n');
    const size_t take = newline == std::string_view::npos ? bytes.size() : newline;
    // pending_ never exceeds maxContent_, so this cannot wrap around. With a limit of 5 the
    // content maximum is 4: "abcdef" and a line feed give "abcd", then "ef".
    const size_t room = maxContent_ - pending_.size();
    if (take > room) {
      // Longer than the limit: hand on a piece now and keep reading.
      pending_.append(bytes.substr(0, room));
      bytes.remove_prefix(room);
      onLine(pending_);
      pending_.clear();
      afterSplit_ = true;
      continue;
    }
    pending_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (newline == std::string_view::npos) break;
    bytes.remove_prefix(1);
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    // The rest of a split line may be just its line ending.
    if (!(afterSplit_ && pending_.empty())) onLine(pending_);
    pending_.clear();
    afterSplit_ = false;
  }
}

void OutputLineSplitter::finish(const LineFn& onLine) {
  // Does nothing when no text is pending, so the final loop of readOutputLines may call it again
  // for streams that have already ended.
  if (!pending_.empty()) onLine(pending_);
  pending_.clear();
  afterSplit_ = false;
}

WakeSignal::WakeSignal() {
  int fds[2];
  if (makeCloexecPipe(fds)) {
    read_.reset(fds[0]);
    write_.reset(fds[1]);
  }
}

WakeSignal::~WakeSignal() = default;

// The byte is never read back, so the pipe stays readable and wakes later polls too. Without a
// pipe this does nothing.
void WakeSignal::fire() {
  if (!write_) return;
  const char byte = 1;
  (void)!::write(write_.get(), &byte, 1);
}

void readOutputLines(std::vector<OutputStream> streams, const WakeSignal* wake) {
  std::vector<OutputLineSplitter> splitters(streams.size());
  std::vector<char> buffer(64 * 1024);
  const int wakeFd = wake != nullptr ? wake->fd() : -1;
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<size_t> owners;
    for (size_t i = 0; i < streams.size(); ++i) {
      if (!streams[i].fd) continue;
      fds.push_back({streams[i].fd.get(), POLLIN, 0});
      // Closed streams are skipped, so poll slots and stream indexes differ: once stream 0 has
      // ended, slot 0 belongs to stream 1.
      owners.push_back(i);
    }
    if (fds.empty()) break;
    const size_t open = fds.size();
    // Added after the empty check, so the wake descriptor alone never keeps the loop running, and
    // placed last, at index open.
    if (wakeFd >= 0) fds.push_back({wakeFd, POLLIN, 0});
    if (::poll(fds.data(), static_cast<nfds_t>(fds.size()), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds.size() > open && fds[open].revents != 0) break;  // the reader is told to go
    for (size_t k = 0; k < open; ++k) {
      if (fds[k].revents == 0) continue;
      OutputStream& stream = streams[owners[k]];
      ssize_t n = ::read(stream.fd.get(), buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        stream.fd.reset();
        splitters[owners[k]].finish(stream.onLine);
        continue;
      }
      splitters[owners[k]].feed(std::string_view(buffer.data(), static_cast<size_t>(n)),
                                stream.onLine);
    }
  }
  for (size_t i = 0; i < streams.size(); ++i) splitters[i].finish(streams[i].onLine);
}

}  // namespace velmor::base
