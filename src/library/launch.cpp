#include "library/launch.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/spawn.hpp"

namespace pq::library {

namespace fs = std::filesystem;

LaunchedProcess::~LaunchedProcess() {
  if (pid_ > 0) platform::reap_in_background(pid_);
}

Result<int> LaunchedProcess::wait() {
  if (pid_ <= 0) return err("The process was already waited for");
  int status = 0;
  pid_t r;
  while ((r = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  if (r < 0) return err(std::strerror(errno));
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

Result<std::optional<LaunchedProcess>> start_launch_spec(const records::LaunchSpec& spec,
                                                         const std::optional<fs::path>& working_dir,
                                                         const std::vector<std::string>& extra_args,
                                                         const LinkOpener& open_link) {
  if (spec.kind == records::LaunchKind::Uri) {
    if (auto st = open_link(spec.value); !st.ok()) return err(st.error());
    return std::optional<LaunchedProcess>();
  }

  std::vector<std::string> args;
  args.reserve(1 + spec.args.size() + extra_args.size());
  args.push_back(spec.value);
  args.insert(args.end(), spec.args.begin(), spec.args.end());
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  auto pid = platform::spawn_program(spec.value, args, platform::SpawnOptions{.working_dir = working_dir});
  if (!pid) return err(fmt::format("Failed to start {}: {}", spec.value, pid.error()));
  return std::optional<LaunchedProcess>(LaunchedProcess(*pid));
}

}  // namespace pq::library
