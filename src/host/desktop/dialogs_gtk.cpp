/*
 * Shows GTK's native file and folder pickers and reports each result through a callback. show()
 * may be called off the main thread: it posts the work there, where the chooser is built,
 * connected and shown without blocking. The response handler later reads the choice, tears the
 * dialog down and calls the callback. A small heap record carries the chooser and callback from
 * one step to the other.
 */
#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include "platform/dialogs.hpp"
#include "runtime/runtime.hpp"

namespace pq::platform {

namespace {

// Lives from open_dialog() to the response, which deletes it; it holds the reference to the
// chooser that creation returned.
struct OpenDialog {
  GtkFileChooserNative* chooser = nullptr;
  std::function<void(DialogAnswer)> done;
};

DialogAnswer answer_of(GtkFileChooser* chooser) {
  GFile* file = gtk_file_chooser_get_file(chooser);
  if (!file) return {DialogAnswer::Kind::Cancelled, {}};
  DialogAnswer answer;
  // A file with no local path, such as one on some remote mounts, yields null here and is reported
  // by its URI instead.
  if (char* path = g_file_get_path(file)) {
    answer = {DialogAnswer::Kind::Path, path};
    g_free(path);
  } else {
    char* uri = g_file_get_uri(file);
    answer = {DialogAnswer::Kind::Url, uri ? uri : ""};
    g_free(uri);
  }
  g_object_unref(file);
  return answer;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes the record back from the signal, so it is freed on return whatever the answer was.
  std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
  // Anything but accept, closing the dialog included, counts as cancelled. The choice has to be
  // read before the dialog is destroyed below.
  DialogAnswer answer = response == GTK_RESPONSE_ACCEPT ? answer_of(GTK_FILE_CHOOSER(dialog))
                                                        : DialogAnswer{DialogAnswer::Kind::Cancelled, {}};
  gtk_native_dialog_destroy(dialog);
  g_object_unref(open->chooser);
  // Called last, when the dialog is already gone, so the callback can open another one.
  open->done(std::move(answer));
}

class GtkFileDialogs final : public FileDialogs {
 public:
  explicit GtkFileDialogs(NativeWindows windows) : windows_(std::move(windows)) {}

  bool window_exists(std::string_view label) const override { return windows_.exists && windows_.exists(label); }

  KnownFolders known_folders() const override { return system_known_folders(); }

  void show(PickKind kind, DialogSettings settings, std::function<void(DialogAnswer)> done) override {
    // With no main thread to post to, the failure is reported at once, on the caller's own thread
    // and before show() returns.
    if (!rt::main_thread()) {
      done({DialogAnswer::Kind::Failed, "no main thread to show the dialog on"});
      return;
    }
    // The job keeps a plain pointer to this object, which therefore has to outlive it. It is
    // mutable so that the callback can be moved out.
    rt::post_to_main([this, kind, settings = std::move(settings), done = std::move(done)]() mutable {
      open_dialog(kind, settings, std::move(done));
    });
  }

 private:
  void open_dialog(PickKind kind, const DialogSettings& settings, std::function<void(DialogAnswer)> done) {
    GtkWindow* parent = nullptr;
    if (settings.parent && windows_.handle) parent = static_cast<GtkWindow*>(windows_.handle(*settings.parent));
    const bool folder = kind == PickKind::Folder;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        settings.title.c_str(), parent, folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        nullptr, nullptr);
    auto* chooser_if = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(chooser_if, FALSE);
    // Modality blocks the parent's input, so it is asked for only when a parent window was found.
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), parent != nullptr);
    if (settings.start_folder) {
      // The dialog opens there even when the folder no longer exists; GTK
      // then shows its own default.
      gtk_file_chooser_set_current_folder(chooser_if, settings.start_folder->c_str());
    }
    // Filters apply to files only; a folder picker ignores any that were passed.
    if (!folder && settings.filter) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, settings.filter->name.c_str());
      for (const auto& ext : settings.filter->extensions) {
        // Extensions match in any case, as the system the launcher came from does.
        std::string pattern = "*.";
        // Each letter becomes a two-case set and other characters stay: "mp3" gives "*.[mM][pP]3".
        for (char c : ext) {
          if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += g_ascii_tolower(c);
            pattern += g_ascii_toupper(c);
            pattern += ']';
          } else {
            pattern += c;
          }
        }
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
      // Patterns and MIME types add up: a file that matches any one of them is listed.
      for (const auto& type : settings.filter->mime_types) gtk_file_filter_add_mime_type(filter, type.c_str());
      gtk_file_chooser_add_filter(chooser_if, filter);  // takes the floating reference
    }
    auto* open = new OpenDialog{chooser, std::move(done)};
    // Connected before the dialog is shown, so no response can be missed; from here the handler
    // owns the record.
    g_signal_connect(chooser, "response", G_CALLBACK(on_response), open);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  NativeWindows windows_;
};

}  // namespace

std::unique_ptr<FileDialogs> make_gtk_file_dialogs(NativeWindows windows) {
  return std::make_unique<GtkFileDialogs>(std::move(windows));
}

KnownFolders system_known_folders() {
  KnownFolders folders;
  // GLib returns null when no documents folder is configured; the field then keeps its default.
  if (const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS)) folders.documents = docs;
  if (const char* home = g_get_home_dir()) folders.profile = home;
  return folders;
}

}  // namespace pq::platform
