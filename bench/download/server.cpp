// Serves a fixture folder on 127.0.0.1 with a fixed delay before every reply, optionally over
// a link that breaks.
//
//   velmor-bench-server FILES_DIR [--latency-ms N] [--flaky SEED] [--cut-every BYTES]
//   velmor-bench-server --silent
//
// --flaky: each transfer ends after a random 1 to 8 MB, and 5 % of requests are dropped
//          before their first body byte.
// --cut-every: each transfer ends after that many body bytes.
// --silent: takes connections and never answers.
// Ranges are served (206), and every file carries an ETag. GET /__stats answers what the link
// did so far, one "<name> <count>" a line: "sent" body bytes, "cut" transfers that ended after
// some of their body and before its end, "dropped" transfers that ended before their first
// body byte. Prints "PORT <n>" once listening; runs until killed.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "base/files.h"

namespace {

// A port whose connections wait in the listen queue and are never read.
int runSilent() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 1024) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return 1;
  }
  std::printf("PORT %d\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--silent") return runSilent();
  if (argc < 2) {
    std::cerr << "usage: velmor-bench-server FILES_DIR [--latency-ms N] [--flaky SEED] "
                 "[--cut-every BYTES] | --silent\n";
    return 2;
  }
  std::filesystem::path root = argv[1];
  int latencyMs = 0;
  bool flaky = false;
  unsigned seed = 1;
  size_t cutEvery = 0;
  for (int i = 2; i + 1 < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--latency-ms") latencyMs = std::atoi(argv[i + 1]);
    if (arg == "--flaky") {
      flaky = true;
      seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    }
    if (arg == "--cut-every") cutEvery = std::strtoull(argv[i + 1], nullptr, 10);
  }

  std::atomic<uint64_t> sent{0};
  std::atomic<uint64_t> cut{0};
  std::atomic<uint64_t> dropped{0};
  std::mutex randomMutex;
  std::mt19937_64 random(seed);
  auto draw = [&](uint64_t low, uint64_t high) {
    std::lock_guard lock(randomMutex);
    return std::uniform_int_distribution<uint64_t>(low, high)(random);
  };

  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  server.set_keep_alive_max_count(100000);
  server.set_keep_alive_timeout(30);
  // Replies go out at once; the delay under test is the one added below.
  server.set_tcp_nodelay(true);
  server.Get("/__stats", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("sent " + std::to_string(sent.load()) + "\ncut " + std::to_string(cut.load()) +
                        "\ndropped " + std::to_string(dropped.load()) + "\n",
                    "text/plain");
  });
  server.Get(R"(/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(latencyMs));
    std::filesystem::path file = root / req.matches[1].str();
    if (!velmor::base::isInside(root, file)) {
      res.status = 403;
      return;
    }
    auto data = velmor::base::readFile(file);
    if (!data) {
      res.status = 404;
      return;
    }
    // The content never changes while the server runs: its size is a fine validator.
    res.set_header("ETag", "\"" + std::to_string(data->size()) + "\"");
    // How much of this transfer gets through before the link breaks.
    uint64_t budget = UINT64_MAX;
    if (cutEvery > 0) budget = cutEvery;
    if (flaky) budget = draw(1, 100) <= 5 ? 0 : draw(1u << 20, 8u << 20);
    auto body = std::make_shared<std::string>(std::move(*data));
    res.set_content_provider(body->size(), "application/octet-stream",
                             [body, budget, &sent, &cut, &dropped, given = uint64_t{0}](
                                 size_t offset, size_t length, httplib::DataSink& sink) mutable {
                               // Asked for more once the budget is spent: the link breaks here.
                               if (given >= budget) {
                                 ++(given == 0 ? dropped : cut);
                                 return false;
                               }
                               const size_t n = static_cast<size_t>(std::min<uint64_t>(
                                   {length, uint64_t{256} * 1024, budget - given}));
                               if (!sink.write(body->data() + offset, n)) return false;
                               given += n;
                               sent += n;
                               return true;
                             });
  });
  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::printf("PORT %d\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
