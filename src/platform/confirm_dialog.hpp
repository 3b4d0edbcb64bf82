#pragma once
// Native yes/no confirmation dialogs, for what the user must approve outside
// the page (signing with the account key). The desktop build shows them with
// GTK, modal over their window, on the main thread; tests use
// ScriptedConfirmDialogs (tests/fakes/scripted_confirm_dialogs.hpp).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"

namespace pq::platform {

// A labelled line of a confirmation, below its message: `value` is shown as
// is (plain text, never markup), on a line of its own set apart from its
// label and from the other lines, its direction isolated, so no text of one
// line can read as part of another (an item's name as part of an amount).
struct ConfirmDetail {
  std::string label;
  std::string value;
  bool operator==(const ConfirmDetail&) const = default;
};

struct ConfirmRequest {
  std::string title;
  std::string message;  // shown as is: plain text, never markup
  std::vector<ConfirmDetail> details;
  std::string confirm_label;
  std::string cancel_label;
  // Label of the window that owns the dialog; none: the dialog has no parent.
  std::optional<std::string> parent;
};

enum class ConfirmAnswer {
  Confirmed,
  Cancelled,  // the cancel button, the window's close button, or dismiss_all()
  Failed,     // the dialog could not be shown
};

class ConfirmDialogs;

// Shows the dialog and resumes the awaiting task on its own executor with
// the answer.
rt::Task<ConfirmAnswer> ask_confirm(ConfirmDialogs& dialogs, ConfirmRequest request);

class ConfirmDialogs {
 public:
  virtual ~ConfirmDialogs() = default;

  // Shows one dialog and calls `done` exactly once with the answer, from an
  // unspecified thread. Callable from any thread; returns at once.
  virtual void show(ConfirmRequest request, std::function<void(ConfirmAnswer)> done) = 0;

  // Closes every dialog still open; each answers Cancelled. Callable from
  // any thread.
  virtual void dismiss_all() = 0;
};

// GtkMessageDialog with the two buttons, shown on the main thread of the
// runtime (pq::rt::main_thread()). Without a main thread every dialog
// answers Failed.
std::unique_ptr<ConfirmDialogs> make_gtk_confirm_dialogs(NativeWindows windows);

// The user's say on what matters, asked one question at a time: a question
// waits for the one shown before it; one asked before the signed-in user
// changed, or still shown when it does, ends as Cancelled (the new user did
// not say yes to it); without dialogs every question fails.
class OneQuestionAtATime {
 public:
  explicit OneQuestionAtATime(std::shared_ptr<ConfirmDialogs> dialogs = nullptr);

  void set_dialogs(std::shared_ptr<ConfirmDialogs> dialogs);

  rt::Task<ConfirmAnswer> ask(ConfirmRequest request);

  // The signed-in user changed: the open dialog closes and every question
  // asked before now is Cancelled.
  void user_changed();

  // How many questions wait for their turn behind the one shown now.
  std::size_t waiting() { return one_at_a_time_.waiting(); }

 private:
  std::shared_ptr<ConfirmDialogs> dialogs() const;

  mutable std::mutex mu_;
  std::shared_ptr<ConfirmDialogs> dialogs_;
  std::atomic<std::uint64_t> generation_{0};
  rt::AsyncMutex one_at_a_time_;
};

}  // namespace pq::platform
