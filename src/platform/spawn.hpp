#pragma once
// Starting another program directly: no shell, no descriptors beyond the
// standard three, default signal dispositions and an empty signal mask.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace pq::platform {

struct SpawnOptions {
  // Looked up on PATH when the program names no folder.
  bool search_path = false;
  // The child's working folder; ignored when it is not a folder.
  std::optional<std::filesystem::path> working_dir;
};

// argv[0] is `args[0]`; the program is `program`. Gives the child's pid, or
// the system's error text.
Result<pid_t> spawn_program(const std::string& program, const std::vector<std::string>& args,
                            const SpawnOptions& options = {});

// Reaps the child on a background thread.
void reap_in_background(pid_t pid);

}  // namespace pq::platform
