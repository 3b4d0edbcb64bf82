/*
 * Starts a game from its launch record: links go to the caller's opener, Windows programs and
 * native programs to their own platform starters. Only the last two return a process handle, so a
 * successful result without a process means that a link was opened.
 */
#include "library/launch.hpp"

#include <fmt/format.h>

#include "platform/spawn.hpp"
#include "platform/windows_env.hpp"

namespace pq::library {

namespace fs = std::filesystem;

Result<std::optional<LaunchedProcess>> start_launch_spec(const records::LaunchSpec& spec,
                                                         const std::optional<fs::path>& working_dir,
                                                         const std::vector<std::string>& extra_args,
                                                         const LinkOpener& open_link,
                                                         const std::optional<fs::path>& prefix) {
  if (spec.kind == records::LaunchKind::Uri) {
    if (auto st = open_link(spec.value); !st.ok()) return err(st.error());
    return std::optional<LaunchedProcess>();
  }

  // The program itself goes first, as argv[0] of a native start. The Windows starter takes the
  // program separately, so it gets the list without that entry, which always exists.
  std::vector<std::string> args;
  args.reserve(1 + spec.args.size() + extra_args.size());
  args.push_back(spec.value);
  args.insert(args.end(), spec.args.begin(), spec.args.end());
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  // A bare program name ("flatpak" for an emulator found as a Flatpak
  // application) is looked up on PATH.
  const bool bare = spec.value.find('/') == std::string::npos;
  const platform::SpawnOptions options{.search_path = bare, .working_dir = working_dir};
  auto child =
      platform::is_windows_program(spec.value)
          ? platform::start_windows_program(spec.value, {args.begin() + 1, args.end()},
                                            prefix ? prefix : platform::WindowsEnvironment::default_prefix(), options)
          : platform::start_program(spec.value, args, options);
  // A failed start is reported as an error and never as the empty optional, which is reserved for
  // links.
  if (!child) return err(fmt::format("Failed to start {}: {}", spec.value, child.error()));
  return std::optional<LaunchedProcess>(std::move(*child));
}

}  // namespace pq::library
