#pragma once
// Handing links and folders to the desktop: the user's default programs and
// file manager. Child programs get an argument vector, never a shell line.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pq::platform {

// Managed by the application as this interface; tests manage a recording one.
class Shell {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::platform::Shell";

  virtual ~Shell() = default;
  // Opens a link or URI with the program registered for it. The error is the
  // system's reason, also when the program asked to open it reports a
  // failure; this may block for a few seconds, so call it off the UI thread.
  virtual Status open(std::string_view target) = 0;
  // Shows a folder in the file manager. The error is the system's reason,
  // also when the program asked to show it reports a failure; this may block
  // for a few seconds, so call it off the UI thread.
  virtual Status reveal_folder(const std::filesystem::path& folder) = 0;
};

// GIO's default-program launch, then `xdg-open` as a fallback; folders through
// the file manager's D-Bus interface, then `xdg-open`. Where `xdg-open` is
// used, its exit status decides.
std::unique_ptr<Shell> make_linux_shell();

}  // namespace pq::platform
