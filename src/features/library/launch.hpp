#pragma once
// Starting an external game from its launch record: a link goes to
// the link opener (which allows only the launcher and system links the
// application accepts); an executable is started directly with an argument
// vector, never through a shell; a Windows program through Wine.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "platform/spawn.hpp"
#include "records/launch.hpp"

namespace pq::library {

// A started game. Whoever holds it waits for it; a process nobody waited for
// is reaped when the handle goes away.
using LaunchedProcess = platform::ChildProcess;

using LinkOpener = std::function<Status(std::string_view link)>;

// kind "uri": hands the value to `open_link` (its error text is returned) and
// gives no process. kind "exe": starts the executable with the record's
// arguments followed by `extra_args`, in `working_dir` when that is an
// existing folder (otherwise in the current folder); ".exe", ".bat" and
// ".cmd" files run through Wine in `prefix` (the game's own), else the
// default prefix. "Failed to start {}: {}" with the executable and the
// system's reason.
Result<std::optional<LaunchedProcess>> start_launch_spec(const records::LaunchSpec& spec,
                                                         const std::optional<std::filesystem::path>& working_dir,
                                                         const std::vector<std::string>& extra_args,
                                                         const LinkOpener& open_link,
                                                         const std::optional<std::filesystem::path>& prefix = {});

}  // namespace pq::library
