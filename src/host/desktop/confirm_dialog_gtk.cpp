#include <gtk/gtk.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/confirm_delay.hpp"
#include "platform/confirm_dialog.hpp"
#include "runtime/runtime.hpp"

namespace pq::platform {

namespace {

class GtkConfirmDialogs;

// The message labels wrap at this many characters, so a long message makes
// a taller dialog, never a wider one.
constexpr int kMessageWidthChars = 60;

struct OpenConfirm {
  GtkConfirmDialogs* owner = nullptr;
  GtkWidget* dialog = nullptr;
  std::function<void(ConfirmAnswer)> done;
  std::unique_ptr<ConfirmDelay> delay;
};

// A GLib timeout as ConfirmDelay's timer (main thread).
std::function<void()> start_gtk_timer(std::chrono::milliseconds delay, std::function<void()> fire) {
  auto* held = new std::function<void()>(std::move(fire));
  const guint id = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  // Called only while the timeout is pending (ConfirmDelay drops the cancel
  // when it fires).
  return [id] { g_source_remove(id); };
}

void wrap_message_labels(GtkMessageDialog* dialog) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(dialog)));
  for (GList* child = children; child; child = child->next) {
    if (!GTK_IS_LABEL(child->data)) continue;
    GtkLabel* label = GTK_LABEL(child->data);
    gtk_label_set_line_wrap(label, TRUE);
    // A word longer than a line is broken, not allowed to widen the dialog.
    gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(label, kMessageWidthChars);
  }
  g_list_free(children);
}

// A text's direction isolated: shown between FIRST STRONG ISOLATE and POP
// DIRECTIONAL ISOLATE, a right-to-left text keeps to itself and takes the
// line's alignment from the dialog, not from its own first letter.
std::string isolated(const std::string& text) { return "\u2068" + text + "\u2069"; }

// The request's labelled lines below the message, one row each: the label in
// bold, then the value in a label of its own (its own paragraph), so a value
// never runs into the label or into another row (an item's name into the
// amount above it). Both are set as text, never as markup.
void add_detail_rows(GtkMessageDialog* dialog, const std::vector<ConfirmDetail>& details) {
  if (details.empty()) return;
  GtkWidget* grid = gtk_grid_new();
  gtk_widget_set_name(grid, "confirm-details");
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
  gtk_widget_set_margin_top(grid, 6);
  PangoAttrList* bold = pango_attr_list_new();
  pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  int row = 0;
  for (const ConfirmDetail& detail : details) {
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_text(GTK_LABEL(label), detail.label.c_str());
    gtk_label_set_attributes(GTK_LABEL(label), bold);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_yalign(GTK_LABEL(label), 0);
    GtkWidget* value = gtk_label_new(nullptr);
    gtk_widget_set_name(value, "confirm-detail-value");
    gtk_label_set_text(GTK_LABEL(value), isolated(detail.value).c_str());
    gtk_label_set_xalign(GTK_LABEL(value), 0);
    gtk_label_set_line_wrap(GTK_LABEL(value), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(value), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(GTK_LABEL(value), kMessageWidthChars);
    gtk_widget_set_hexpand(value, TRUE);
    gtk_grid_attach(GTK_GRID(grid), label, 0, row, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), value, 1, row, 1, 1);
    ++row;
  }
  pango_attr_list_unref(bold);
  gtk_box_pack_start(GTK_BOX(gtk_message_dialog_get_message_area(dialog)), grid, FALSE, FALSE, 0);
}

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
    g_signal_handlers_disconnect_by_data(open->dialog, raw);
    open->delay.reset();
    GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(open->dialog));
    if (parent) g_object_ref(parent);
    gtk_widget_destroy(open->dialog);
    if (parent) {
      give_focus_back(parent);
      g_object_unref(parent);
    }
    open->done(response == GTK_RESPONSE_ACCEPT ? ConfirmAnswer::Confirmed : ConfirmAnswer::Cancelled);
  }

 private:
  // The window the dialog stood over is brought back to the front with the
  // keyboard on its page (its focused widget, else the innermost child: the
  // web view), as it was before the question.
  static void give_focus_back(GtkWindow* parent) {
    gtk_window_present(parent);
    GtkWidget* focus = gtk_window_get_focus(parent);
    if (!focus) {
      GtkWidget* child = GTK_WIDGET(parent);
      while (GTK_IS_BIN(child) && gtk_bin_get_child(GTK_BIN(child))) child = gtk_bin_get_child(GTK_BIN(child));
      focus = child;
    }
    if (focus && focus != GTK_WIDGET(parent)) gtk_widget_grab_focus(focus);
  }

  static void on_response(GtkDialog*, gint response, gpointer data) {
    auto* open = static_cast<OpenConfirm*>(data);
    // Confirming before the dialog has been seen long enough is ignored
    // (the button is insensitive then; this also holds for any other way
    // of answering).
    if (response == GTK_RESPONSE_ACCEPT && !open->delay->accepts(ConfirmAnswer::Confirmed)) return;
    open->owner->finish(open, response);
  }
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<OpenConfirm*>(data)->delay->shown();
    return FALSE;
  }
  static gboolean on_unmap(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<OpenConfirm*>(data)->delay->hidden();
    return FALSE;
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
    wrap_message_labels(GTK_MESSAGE_DIALOG(dialog));
    add_detail_rows(GTK_MESSAGE_DIALOG(dialog), request.details);
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.confirm_label.c_str(), GTK_RESPONSE_ACCEPT);
    // Enter and Escape both decline; signing needs a deliberate click.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    // A screen reader names the question by its title, not by its kind
    // ("Question"), and reads the message as its description.
    if (AtkObject* accessible = gtk_widget_get_accessible(dialog)) {
      atk_object_set_name(accessible, request.title.c_str());
      atk_object_set_description(accessible, request.message.c_str());
    }
    auto* open = new OpenConfirm{this, dialog, std::move(done), nullptr};
    // "Sign" stays insensitive until the dialog has been on screen for a
    // while; "Cancel" and Escape answer at once.
    open->delay = std::make_unique<ConfirmDelay>(&start_gtk_timer, [dialog](bool enabled) {
      gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT, enabled);
    });
    open_.insert(open);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), open);
    g_signal_connect(dialog, "map-event", G_CALLBACK(on_map), open);
    g_signal_connect(dialog, "unmap-event", G_CALLBACK(on_unmap), open);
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
