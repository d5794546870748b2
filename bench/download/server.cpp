// Serves a fixture folder on 127.0.0.1 with a fixed delay before every reply.
//
//   velmor-bench-server FILES_DIR [--latency-ms N]
//
// Prints "PORT <n>" once listening; runs until killed.
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "base/files.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: velmor-bench-server FILES_DIR [--latency-ms N]\n";
    return 2;
  }
  std::filesystem::path root = argv[1];
  int latencyMs = 0;
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--latency-ms") latencyMs = std::atoi(argv[i + 1]);
  }

  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  server.set_keep_alive_max_count(100000);
  server.set_keep_alive_timeout(30);
  // Replies go out at once; the delay under test is the one added below.
  server.set_tcp_nodelay(true);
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
    res.set_content(std::move(*data), "application/octet-stream");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::printf("PORT %d\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
