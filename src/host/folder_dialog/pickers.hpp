#pragma once
// The native pickers the commands open (a game folder, a game's app, a save
// folder, where a data export goes). The window brings them (the desktop
// build's GTK dialogs); without any, every pick reads as cancelled. Tests
// hand in scripted ones.
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/dialogs.hpp"

namespace pq::folder_dialog {

class GamePickers {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::folder_dialog::GamePickers";

  void set_dialogs(std::shared_ptr<platform::FileDialogs> dialogs) {
    std::lock_guard lock(mutex_);
    dialogs_ = std::move(dialogs);
  }
  std::shared_ptr<platform::FileDialogs> dialogs() const {
    std::lock_guard lock(mutex_);
    return dialogs_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<platform::FileDialogs> dialogs_;
};

}  // namespace pq::folder_dialog
