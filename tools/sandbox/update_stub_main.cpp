// Stand-in for a freshly installed launcher: writes "<its own path>.started" with its
// process id and arguments, so a test can see that the update started it, and exits.
#include <unistd.h>

#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return 1;
  std::ofstream out(self.string() + ".started", std::ios::app);
  out << "started pid=" << ::getpid();
  for (int i = 1; i < argc; ++i) out << ' ' << argv[i];
  out << '\n';
  return out ? 0 : 1;
}
