/*
 * Shows a folder or file chooser and yields the chosen path to an awaiting task. pick_folder and
 * pick_file prepare their settings with build_file_dialog and then share pick, which awaits ask
 * and hands the answer to path_of_answer. Cancelling, a failure, an exception from the dialog and
 * an answer that is no local path all end as nullopt, so callers cannot tell them apart.
 */
#include "folder_dialog/folder_dialog.hpp"

#include <system_error>
#include <utility>

#include <boost/asio/post.hpp>

#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"

namespace pq::folder_dialog {

namespace fs = std::filesystem;
using platform::DialogAnswer;
using platform::DialogSettings;
using platform::PickKind;

namespace {

// Shows the dialog and resumes the awaiting task on its own executor with the answer.
rt::Task<DialogAnswer> ask(platform::FileDialogs& dialogs, PickKind kind, DialogSettings settings) {
  // Wraps the callback of show as something a coroutine can await. `dialogs` is held by reference
  // and must outlive the wait.
  return rt::asio::async_initiate<decltype(rt::asio::use_awaitable), void(DialogAnswer)>(
      [&dialogs, kind, settings = std::move(settings)](auto handler) mutable {
        // Has to be read before the next line moves the handler away.
        auto home = rt::asio::get_associated_executor(handler);
        // The awaitable's handler can be moved but not copied; behind a shared pointer the
        // callback that holds it can be copied.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        dialogs.show(kind, std::move(settings), [shared, home](DialogAnswer answer) {
          // Posting keeps the task from resuming inside the dialog's callback, or on whichever
          // thread that callback runs.
          rt::asio::post(home,
                         [shared, answer = std::move(answer)]() mutable { std::move (*shared)(std::move(answer)); });
        });
      },
      rt::asio::use_awaitable);
}

rt::Task<std::optional<fs::path>> pick(platform::FileDialogs& dialogs, PickKind kind, DialogSettings settings) {
  DialogAnswer answer;
  try {
    answer = co_await ask(dialogs, kind, std::move(settings));
  } catch (...) {
    // A dialog that could not be shown counts as no choice.
    co_return std::nullopt;
  }
  co_return path_of_answer(answer);
}

}  // namespace

DialogSettings build_file_dialog(const platform::FileDialogs& dialogs, std::string_view title,
                                 const std::optional<fs::path>& start_folder) {
  DialogSettings settings;
  settings.title = std::string(title);
  // The parent is set only when the main window exists; otherwise the dialog has none.
  if (dialogs.window_exists(kMainWindow)) settings.parent = std::string(kMainWindow);
  if (start_folder) {
    settings.start_folder = start_folder;
  } else {
    // A folder given by the caller is used unchecked. Otherwise the documents folder is taken if
    // it exists, then the profile folder, and with neither the start folder stays unset.
    auto known = dialogs.known_folders();
    if (known.documents && is_existing_folder(*known.documents))
      settings.start_folder = known.documents;
    else if (known.profile)
      settings.start_folder = known.profile;
  }
  return settings;
}

rt::Task<std::optional<fs::path>> pick_folder(platform::FileDialogs& dialogs, PickRequest request) {
  DialogSettings settings = build_file_dialog(dialogs, request.title, request.start_folder);
  co_return co_await pick(dialogs, PickKind::Folder, std::move(settings));
}

rt::Task<std::optional<fs::path>> pick_file(platform::FileDialogs& dialogs, PickRequest request) {
  DialogSettings settings = build_file_dialog(dialogs, request.title, request.start_folder);
  // The filter depends on its name: extensions or MIME types without one are ignored.
  if (request.filter_name)
    settings.filter = platform::FileFilter{*request.filter_name, request.filter_extensions, request.filter_mime_types};
  co_return co_await pick(dialogs, PickKind::File, std::move(settings));
}

std::optional<fs::path> path_of_answer(const DialogAnswer& answer) {
  switch (answer.kind) {
    case DialogAnswer::Kind::Cancelled:
    case DialogAnswer::Kind::Failed:
      return std::nullopt;
    case DialogAnswer::Kind::Path:
      if (answer.value.empty()) return std::nullopt;
      return fs::path(answer.value);
    case DialogAnswer::Kind::Url:
      // Only a URL goes on to the parsing below the switch.
      break;
  }
  std::string_view url = answer.value;
  constexpr std::string_view kScheme = "file:";
  if (url.size() < kScheme.size() || !equals_ignore_ascii_case(url.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  url.remove_prefix(kScheme.size());
  // The query and fragment are cut before decoding, so an encoded mark in a file name survives:
  // "/a%23b?x" becomes "/a%23b" and then "/a#b".
  if (auto end = url.find_first_of("?#"); end != std::string_view::npos) url = url.substr(0, end);
  if (url.substr(0, 2) == "//") {
    url.remove_prefix(2);
    auto slash = url.find('/');
    std::string_view host = url.substr(0, slash);
    if (!host.empty() && !equals_ignore_ascii_case(host, "localhost")) return std::nullopt;
    url = slash == std::string_view::npos ? std::string_view("/") : url.substr(slash);
  }
  // The path must be absolute: "file:/tmp" passes, "file:tmp" does not.
  if (url.empty() || url.front() != '/') return std::nullopt;
  auto decoded = percent_decode(url);
  // An encoded %00 would end the path early in calls that take C strings, so it is refused along
  // with malformed escapes.
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  return fs::path(*decoded);
}

}  // namespace pq::folder_dialog
