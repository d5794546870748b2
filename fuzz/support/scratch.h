// A private folder for the targets that touch files: created once per process in memory
// (/dev/shm where there is one) and removed at exit. The installer's folders point into it.
#pragma once

#include <filesystem>
#include <vector>

namespace velmor::fuzz {

// The process's scratch folder; env's folders are set to <scratch>/root on the first call.
const std::filesystem::path& scratchDir();

// Every path below `folder` (links not followed), sorted.
std::vector<std::filesystem::path> listTree(const std::filesystem::path& folder);

// Empties `folder` (created when missing): the next input starts from a clean state.
void resetFolder(const std::filesystem::path& folder);

}  // namespace velmor::fuzz
