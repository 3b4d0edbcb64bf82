// The native side of the window as a person meets it: the signing and
// folder dialogs, keys pressed, what a screen reader reads.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pq::e2e {

// The native confirmation dialog's window, or 0 while none is shown; its
// title is the English one unless named.
unsigned long confirm_dialog_window(const std::string& title = "Confirm signature");

// Clicks "Sign" (the right-hand button at the dialog's bottom edge) or
// presses Escape in the dialog.
void answer_confirm_dialog(unsigned long window, bool sign);

// The message of the native signing dialog on screen with its labelled
// lines, "" while none is; its title is the English one unless named.
std::string confirm_dialog_message(const std::string& dialog_title = "Confirm signature");

// Presses Return in the native folder dialog titled `title`, if it is shown:
// its default button chooses the folder it opened in.
bool answer_folder_dialog(const std::string& title);

// What a screen reader reads through the accessibility bus, as atspi-read
// (PQ_E2E_ATSPI_READ) prints it: "role<TAB>name" lines. Read on a thread of
// its own, as the program answers the reader from its main loop.
struct ScreenReaderRead {
  std::mutex lock;
  bool started = false, done = false;
  std::string lines;

  // Starts a read (once until `reset`); answers the lines once it is done.
  std::optional<std::string> poll(const std::shared_ptr<ScreenReaderRead>& self);
  void reset();
};

// The X window of the given name, 0 while none is shown.
unsigned long window_named(const std::string& name);

// Keys pressed in the window `window` as a person presses them (xdotool).
void press_keys(unsigned long window, const std::string& keys);

// Answers the folder chooser the page opened with `folder`: moves it there,
// then accepts it once it shows that folder. False while no chooser is
// shown or it is still loading the folder.
bool answer_folder_chooser(const std::filesystem::path& folder);

// The memory (PSS, MiB) of each web process below this one, from /proc.
std::vector<double> web_process_pss_mib();

}  // namespace pq::e2e
