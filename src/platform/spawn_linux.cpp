/*
 * Starts programs with posix_spawn and follows them until their exit status is collected. Both
 * start functions go through spawn_program and put the pid into a ChildProcess, the Windows one
 * after placing wine in front. The status is collected by try_wait or wait, which store it, or by
 * a detached thread when the handle goes away without one. Once it is collected the pid may be
 * given to another process, so the methods look at the stored status before they use the pid.
 */
#include "platform/spawn.hpp"

#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "core/text.hpp"

extern char** environ;

namespace pq::platform {

Result<pid_t> spawn_program(const std::string& program, const std::vector<std::string>& args,
                            const SpawnOptions& options) {
  // posix_spawn wants writable char pointers, so they point into copies that live until the call
  // returns. With no arguments the program's own name becomes argv[0].
  std::vector<std::string> owned = args;
  if (owned.empty()) owned.push_back(program);
  std::vector<char*> argv;
  argv.reserve(owned.size() + 1);
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string folder;
  std::error_code ec;
  // The folder is changed in the child before the program is executed, so a relative program path
  // counts from the new folder.
  if (options.working_dir && std::filesystem::is_directory(*options.working_dir, ec)) {
    folder = options.working_dir->string();
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Ignored signals and the blocked mask both survive an exec. Without the reset, a launcher that
  // ignores SIGPIPE would start children that ignore it too.
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // The two sets above take effect only through these flags.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // The launcher's environment with the additions laid over it.
  std::vector<std::string> added;
  // Holds pointers into `environ` and `added`. Those into `added` are taken only after its last
  // push_back, since growing the vector can move the strings.
  std::vector<char*> envp;
  char** env = environ;
  if (!options.environment.empty()) {
    std::vector<std::string_view> names;
    for (const auto& [name, value] : options.environment) {
      added.push_back(name + "=" + value);
      names.emplace_back(name);
    }
    for (char** e = environ; e && *e; ++e) {
      const std::string_view entry(*e);
      // "PATH=/bin" gives "PATH"; an entry without '=' is compared whole.
      const std::string_view name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (auto n : names) replaced = replaced || n == name;
      if (!replaced) envp.push_back(*e);
    }
    // A name given twice keeps its last value.
    for (std::size_t i = 0; i < added.size(); ++i) {
      bool later = false;
      // `names` and `added` share their indexes. For A=1, B=2, A=3 the first entry finds its name
      // again at index 2 and is dropped, so B=2 and A=3 are passed on.
      for (std::size_t j = i + 1; j < names.size(); ++j) later = later || names[j] == names[i];
      if (!later) envp.push_back(added[i].data());
    }
    envp.push_back(nullptr);
    env = envp.data();
  }
  pid_t pid = 0;
  const int rc = options.search_path ? posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), env)
                                     : posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The spawn calls return the error number, so the text comes from `rc` and not from errno.
  if (rc != 0) return err(std::strerror(rc));
  return pid;
}

void reap_in_background(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

namespace {

// Exit code 3 stays 3; a child ended by SIGKILL (9) gives 137.
int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

// The first executable file called `name` in the folders of PATH.
std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  for (auto folder : split(path, ':')) {
    // An empty entry in PATH is passed over, not taken as the current folder.
    if (folder.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(folder) / name;
    struct stat st {};
    // Folders usually pass the X_OK test as well, hence the check for a regular file. stat follows
    // links, so a link to a program counts.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

}  // namespace

// A moved-from handle holds -1 and does nothing here, which leaves the child to one owner.
ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) reap_in_background(pid_);
}

Result<std::optional<int>> ChildProcess::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return err("No process to wait for");
  int status = 0;
  pid_t r;
  while ((r = waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r < 0) return err(std::strerror(errno));
  // Zero means that the child still runs: a successful result without a value, unlike the errors
  // above.
  if (r == 0) return std::optional<int>();
  status_ = exit_code(status);
  return status_;
}

Result<int> ChildProcess::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return err("No process to wait for");
  int status = 0;
  pid_t r;
  while ((r = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  if (r < 0) return err(std::strerror(errno));
  status_ = exit_code(status);
  return *status_;
}

void when_child_ends(ChildProcess& child, std::function<void()> ended) {
  // try_wait reaps a child that has already ended, but the handle keeps its status for later
  // calls. An error also calls `ended` at once, on the caller's thread.
  if (auto status = child.try_wait(); !status.ok() || status->has_value()) {
    ended();
    return;
  }
  // A descriptor of the child itself, taken while it is still unreaped, so a
  // later process given the same id is never mistaken for it.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0));
  // The thread takes the pid by value and not the handle, which may be moved or destroyed
  // meanwhile.
  std::thread([fd, pid = child.pid(), ended = std::move(ended)] {
    if (fd >= 0) {
      // A process descriptor becomes readable when its process ends; polling it does not reap the
      // child.
      pollfd watch{fd, POLLIN, 0};
      while (::poll(&watch, 1, -1) < 0 && errno == EINTR) {
      }
      ::close(fd);
    } else {
      // Without descriptors for processes: wait for the end, leaving the
      // child to be reaped by its owner.
      siginfo_t info{};
      while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
      }
    }
    // Reached also when the wait itself failed, so the callback runs either way.
    ended();
  }).detach();
}

Status ChildProcess::kill(int signal) {
  if (pid_ <= 0 || status_) return {};  // its pid may already belong to another process
  if (::kill(pid_, signal) != 0) return err(std::strerror(errno));
  return {};
}

Result<ChildProcess> start_program(const std::string& program, const std::vector<std::string>& args,
                                   const SpawnOptions& options) {
  auto pid = spawn_program(program, args, options);
  if (!pid) return err(pid.error());
  return ChildProcess(*pid);
}

bool is_windows_program(const std::filesystem::path& program) {
  // The extension includes its dot: "Setup.EXE" gives ".EXE", while a file named just ".exe" has
  // none.
  const std::string ext = program.extension().string();
  return equals_ignore_ascii_case(ext, ".exe") || equals_ignore_ascii_case(ext, ".bat") ||
         equals_ignore_ascii_case(ext, ".cmd");
}

Result<ChildProcess> start_windows_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                                           const std::optional<std::filesystem::path>& prefix, SpawnOptions options) {
  const auto wine = find_on_path("wine");
  if (!wine) return err(std::string(wine_missing_text));
  std::vector<std::string> argv{"wine", program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // Added last, so it wins over a WINEPREFIX the caller had put among the options.
  if (prefix) options.environment.emplace_back("WINEPREFIX", prefix->string());
  // `wine` already holds the path that was found, so no second search is made.
  options.search_path = false;
  return start_program(wine->string(), argv, options);
}

}  // namespace pq::platform
