#pragma once
// The window commands the web interface reaches as "plugin:window|<command>",
// carried out on the desktop host's window.
#include "desktop/desktop_host.hpp"
#include "framework/app.hpp"

namespace pq::desktop {

class WindowPlugin final : public fw::Plugin {
 public:
  explicit WindowPlugin(DesktopHost& host) : host_(host) {}
  std::string_view name() const override { return "window"; }
  bool handle(std::string_view command, fw::Invoke& invoke) override;

 private:
  DesktopHost& host_;
};

}  // namespace pq::desktop
