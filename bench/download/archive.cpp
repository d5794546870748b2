// One press's worth of the launcher's Java archive download: the same options (2xx only,
// SHA-256 before the rename, retries, resume from the kept partial file).
//
//   velmor-bench-archive URL TARGET SHA256
//
// Exits 0 once the verified archive is in place; otherwise prints why and exits 1, leaving the
// partial file for the next run to continue.
#include <iostream>

#include "backend/java/java.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: velmor-bench-archive URL TARGET SHA256\n";
    return 2;
  }
  auto got = velmor::backend::downloadJavaArchive(argv[1], argv[2], argv[3]);
  if (!got.ok()) {
    std::cerr << got.status.error().message() << " (" << got.attempts << " requests)\n";
    return 1;
  }
  std::cout << "archive in place after " << got.attempts << " requests, the last resumed at "
            << got.resumedFrom << " bytes\n";
  return 0;
}
