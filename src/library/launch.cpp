#include "library/launch.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace pq::library {

namespace fs = std::filesystem;

LaunchedProcess::~LaunchedProcess() {
  if (pid_ <= 0) return;
  std::thread([pid = pid_] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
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
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::error_code ec;
  std::string folder;
  if (working_dir && fs::is_directory(*working_dir, ec)) {
    folder = working_dir->string();
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, spec.value.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return err(fmt::format("Failed to start {}: {}", spec.value, std::strerror(rc)));
  return std::optional<LaunchedProcess>(LaunchedProcess(pid));
}

}  // namespace pq::library
