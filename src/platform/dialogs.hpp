#pragma once
// Native file and folder dialogs. The desktop build shows them with GTK on
// the main thread; tests use ScriptedFileDialogs (tests/fakes/scripted_file_dialogs.hpp).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pq::platform {

enum class PickKind { Folder, File };

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
  // Also admitted by content type (native programs have no extension).
  std::vector<std::string> mime_types;
};

struct DialogSettings {
  std::string title;
  // Label of the window that owns the dialog; none: the dialog has no parent.
  std::optional<std::string> parent;
  // Folder the dialog opens in; none: the system's default.
  std::optional<std::filesystem::path> start_folder;
  std::optional<FileFilter> filter;  // file picks only
};

// What came back from one dialog.
struct DialogAnswer {
  enum class Kind {
    Cancelled,
    Path,    // `value` is a file-system path
    Url,     // `value` is a URL the dialog could not map to a path
    Failed,  // the dialog could not be shown; `value` says why
  };
  Kind kind = Kind::Cancelled;
  std::string value;
};

// The folders a dialog falls back to, as the system names them (not checked).
struct KnownFolders {
  std::optional<std::filesystem::path> documents;
  std::optional<std::filesystem::path> profile;
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;

  // Whether a window with this label is open now. Callable from any thread.
  virtual bool window_exists(std::string_view label) const = 0;
  virtual KnownFolders known_folders() const = 0;

  // Shows one dialog and calls `done` exactly once with the answer, from an
  // unspecified thread. Callable from any thread; returns at once.
  virtual void show(PickKind kind, DialogSettings settings, std::function<void(DialogAnswer)> done) = 0;
};

// How the GTK dialogs find the windows that own them.
struct NativeWindows {
  // Any thread: is a window with this label open?
  std::function<bool(std::string_view label)> exists;
  // Main thread: the label's GtkWindow*, or null when it is not open.
  std::function<void*(std::string_view label)> handle;
};

// GtkFileChooserNative dialogs, shown on the main thread of the runtime
// (pq::rt::main_thread()); the answer comes back on the main thread.
std::unique_ptr<FileDialogs> make_gtk_file_dialogs(NativeWindows windows);

// The user's Documents folder from the XDG user folders, and the home folder.
KnownFolders system_known_folders();

}  // namespace pq::platform
