#include <gtk/gtk.h>

#include <memory>
#include <set>
#include <utility>

#include "platform/confirm_dialog.hpp"
#include "runtime/runtime.hpp"

namespace pq::platform {

namespace {

class GtkConfirmDialogs;

struct OpenConfirm {
  GtkConfirmDialogs* owner = nullptr;
  GtkWidget* dialog = nullptr;
  std::function<void(ConfirmAnswer)> done;
};

class GtkConfirmDialogs final : public ConfirmDialogs {
 public:
  explicit GtkConfirmDialogs(NativeWindows windows) : windows_(std::move(windows)) {}

  void show(ConfirmRequest request, std::function<void(ConfirmAnswer)> done) override {
    if (!rt::main_thread()) {
      done(ConfirmAnswer::Failed);
      return;
    }
    rt::post_to_main([this, request = std::move(request), done = std::move(done)]() mutable {
      open_dialog(request, std::move(done));
    });
  }

  void dismiss_all() override {
    if (!rt::main_thread()) return;
    rt::post_to_main([this] {
      // Each response takes its dialog out of the set; work on a copy.
      std::set<OpenConfirm*> now = open_;
      for (OpenConfirm* open : now)
        if (open_.count(open)) gtk_dialog_response(GTK_DIALOG(open->dialog), GTK_RESPONSE_CANCEL);
    });
  }

  // Main thread.
  void finish(OpenConfirm* raw, gint response) {
    std::unique_ptr<OpenConfirm> open(raw);
    open_.erase(raw);
    gtk_widget_destroy(open->dialog);
    open->done(response == GTK_RESPONSE_ACCEPT ? ConfirmAnswer::Confirmed : ConfirmAnswer::Cancelled);
  }

 private:
  static void on_response(GtkDialog*, gint response, gpointer data) {
    auto* open = static_cast<OpenConfirm*>(data);
    open->owner->finish(open, response);
  }

  void open_dialog(const ConfirmRequest& request, std::function<void(ConfirmAnswer)> done) {
    GtkWindow* parent = nullptr;
    if (request.parent && windows_.handle) parent = static_cast<GtkWindow*>(windows_.handle(*request.parent));
    const auto flags =
        static_cast<GtkDialogFlags>(parent ? GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT : GTK_DIALOG_MODAL);
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, flags, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", request.title.c_str());
    // "%s": the message is text, never a format or markup.
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", request.message.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.confirm_label.c_str(), GTK_RESPONSE_ACCEPT);
    // Enter and Escape both decline; signing needs a deliberate click.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    auto* open = new OpenConfirm{this, dialog, std::move(done)};
    open_.insert(open);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), open);
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
  }

  NativeWindows windows_;
  std::set<OpenConfirm*> open_;  // main thread only
};

}  // namespace

std::unique_ptr<ConfirmDialogs> make_gtk_confirm_dialogs(NativeWindows windows) {
  return std::make_unique<GtkConfirmDialogs>(std::move(windows));
}

}  // namespace pq::platform
