// Stand-in for a freshly installed launcher: writes "<its own path>.started" with its
// process id and arguments, so a test can see that the update started it, and exits.
// The record is written beside and renamed into place: a test that sees the file must
// also see its whole line.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return 1;
  const std::string record = self.string() + ".started";
  const std::string partial = record + ".part";
  {
    std::ofstream out(partial, std::ios::trunc);
    out << "started pid=" << ::getpid();
    for (int i = 1; i < argc; ++i) out << ' ' << argv[i];
    out << '\n';
    if (!out.flush()) return 1;
  }
  return std::rename(partial.c_str(), record.c_str()) == 0 ? 0 : 1;
}
