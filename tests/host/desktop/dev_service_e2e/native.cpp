/*
 * Reaches native windows from two sides: xdotool, run through the shell, finds X windows and sends
 * them clicks and keys, while GTK's own list of toplevels serves to read or answer dialogs that
 * belong to this process. A caller first gets a window id and then passes it to the function that
 * acts on it. Nothing here waits for a window to appear; 0, an empty string or false means not
 * now, so the functions suit repeated calls. The only state kept between calls is in
 * ScreenReaderRead, guarded by its lock.
 */
#include "dev_service_e2e/native.hpp"

#include <gtk/gtk.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "core/fs.hpp"

namespace pq::e2e {

namespace {

// The labelled lines below the dialog's message, one "label: value" line
// each, the value as shown (its direction isolates kept).
std::string confirm_dialog_details(GtkMessageDialog* dialog) {
  std::string out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(dialog)));
  for (GList* child = children; child; child = child->next) {
    // Only grids hold label and value pairs; other children of the message area, such as the
    // message's own labels, are passed over.
    if (!GTK_IS_GRID(child->data)) continue;
    for (int row = 0;; ++row) {
      GtkWidget* label = gtk_grid_get_child_at(GTK_GRID(child->data), 0, row);
      GtkWidget* value = gtk_grid_get_child_at(GTK_GRID(child->data), 1, row);
      // The grid is not asked for its size: the first row without a label in both columns ends it.
      if (!label || !value || !GTK_IS_LABEL(label) || !GTK_IS_LABEL(value)) break;
      // The line break comes first, so the result can be appended straight to the message, and no
      // rows add nothing.
      out += std::string("\n") + gtk_label_get_text(GTK_LABEL(label)) + ": " + gtk_label_get_text(GTK_LABEL(value));
    }
  }
  // Frees the list alone; the widgets still belong to the dialog.
  g_list_free(children);
  return out;
}

}  // namespace

unsigned long confirm_dialog_window(const std::string& title) {
  // xdotool takes the name as a pattern that may match anywhere in a window's title; of several
  // matches the first printed is used. The title stands inside single quotes in the shell.
  const std::string command = "xdotool search --onlyvisible --name '" + title + "' 2>/dev/null | head -n1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return 0;
  char line[64] = {0};
  const bool read = std::fgets(line, sizeof line, p) != nullptr;
  pclose(p);
  // With no match there is no line to read, which gives 0.
  return read ? std::strtoul(line, nullptr, 10) : 0;
}

void answer_confirm_dialog(unsigned long window, bool sign) {
  const std::string id = std::to_string(window);
  // getwindowgeometry --shell prints X, Y, WIDTH and HEIGHT as assignments, which eval turns into
  // shell variables. A 400 by 180 window at (100, 200) is clicked at (455, 352).
  const std::string command = sign ? "eval $(xdotool getwindowgeometry --shell " + id +
                                         "); xdotool mousemove $((X + WIDTH - 45)) "
                                         "$((Y + HEIGHT - 28)) click 1"
                                   : "xdotool windowactivate --sync " + id + " key Escape";
  // A failure is only noted; main.cpp's answer_signing tries the same window again after 1.2
  // seconds.
  if (std::system(command.c_str()) != 0) std::printf("note: could not answer the dialog\n");
}

std::string confirm_dialog_message(const std::string& dialog_title) {
  std::string out;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
    const char* title = gtk_window_get_title(GTK_WINDOW(w->data));
    if (!title || title != dialog_title) continue;
    gchar* text = nullptr;
    // GTK hands out a new copy of the text, freed below; g_free accepts null.
    g_object_get(w->data, "secondary-text", &text, nullptr);
    if (text) out = text + confirm_dialog_details(GTK_MESSAGE_DIALOG(w->data));
    g_free(text);
  }
  g_list_free(windows);
  return out;
}

// True means that the dialog was found, even if the key press then failed and was noted.
bool answer_folder_dialog(const std::string& title) {
  const std::string search = "xdotool search --onlyvisible --name '" + title + "' 2>/dev/null | head -n1";
  FILE* p = popen(search.c_str(), "r");
  if (!p) return false;
  char line[64] = {0};
  const bool read = std::fgets(line, sizeof line, p) != nullptr;
  pclose(p);
  const unsigned long window = read ? std::strtoul(line, nullptr, 10) : 0;
  if (!window) return false;
  const std::string command = "xdotool windowactivate --sync " + std::to_string(window) + " key Return";
  if (std::system(command.c_str()) != 0) std::printf("note: could not answer the folder dialog\n");
  return true;
}

std::optional<std::string> ScreenReaderRead::poll(const std::shared_ptr<ScreenReaderRead>& self) {
  std::lock_guard<std::mutex> held(lock);
  if (done) return lines;
  if (!started) {
    started = true;
    // Without the variable the command is "false", which prints nothing, so the read ends with
    // empty lines.
    const char* reader = std::getenv("PQ_E2E_ATSPI_READ");
    // The thread is detached and holds its own reference to the object, so the caller may drop its
    // one while the command still runs.
    std::thread([self, command = std::string(reader ? reader : "false") + " 2>&1"] {
      std::string out;
      if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        pclose(p);
      }
      // The lock is taken only once the command has ended, so a poll on the main loop is not held
      // up by a slow reader.
      std::lock_guard<std::mutex> held(self->lock);
      self->lines = std::move(out);
      self->done = true;
    }).detach();
  }
  return std::nullopt;
}

void ScreenReaderRead::reset() {
  std::lock_guard<std::mutex> held(lock);
  started = done = false;
  lines.clear();
}

unsigned long window_named(const std::string& name) {
  // The anchors demand the whole title, unlike the search in confirm_dialog_window.
  const std::string command = "xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null | head -n1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return 0;
  char line[64] = {0};
  const bool read = std::fgets(line, sizeof line, p) != nullptr;
  pclose(p);
  return read ? std::strtoul(line, nullptr, 10) : 0;
}

void press_keys(unsigned long window, const std::string& keys) {
  // `keys` is the rest of the xdotool command line, including its verb, for example "key Return".
  const std::string command = "xdotool windowactivate --sync " + std::to_string(window) + " " + keys;
  if (std::system(command.c_str()) != 0) std::printf("note: could not press %s\n", keys.c_str());
}

bool answer_folder_chooser(const std::filesystem::path& folder) {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* chooser = nullptr;
  for (GList* l = toplevels; l; l = l->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      chooser = GTK_WIDGET(l->data);
  g_list_free(toplevels);
  if (!chooser) return false;
  char* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
  // The current folder can be null, which counts as not there yet.
  const bool there = current && folder == current;
  g_free(current);
  if (!there) {
    // GTK loads the folder asynchronously, so accepting in the same call could answer with the old
    // one; a later call accepts.
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.c_str());
    return false;
  }
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  return true;
}

std::vector<double> web_process_pss_mib() {
  std::vector<std::pair<long, long>> parents;  // pid, parent
  std::vector<long> web;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = read_file(entry.path() / "stat");
    if (!stat.ok()) continue;
    // The process name stands in parentheses and may contain some itself, hence the first "(" and
    // the last ")".
    const auto open = stat->find('('), close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat->size()) continue;
    const long pid = std::atol(name.c_str());
    // After ")" come a space, the one-letter state and a space, then the parent's pid: in "42 (sh)
    // S 7" the ")" is at 6 and the 7 at 10.
    parents.emplace_back(pid, std::atol(stat->c_str() + close + 4));
    // The kernel cuts process names to 15 characters, hence the missing end.
    if (stat->compare(open + 1, 15, "WebKitWebProces") == 0) web.push_back(pid);
  }
  // Climbs from parent to parent until it meets this process. It needs the full table, as /proc
  // may list a child before its parent; the depth limit ends the climb whatever the table holds.
  auto below_us = [&](long pid) {
    for (int depth = 0; depth < 16 && pid > 1; ++depth) {
      if (pid == static_cast<long>(::getpid())) return true;
      auto it = std::find_if(parents.begin(), parents.end(), [&](const auto& p) { return p.first == pid; });
      if (it == parents.end()) return false;
      pid = it->second;
    }
    return false;
  };
  std::vector<double> out;
  for (const long pid : web) {
    if (!below_us(pid)) continue;
    auto rollup = read_file("/proc/" + std::to_string(pid) + "/smaps_rollup");
    if (!rollup.ok()) continue;
    // The leading line break keeps "SwapPss:" from matching. The figure is in kB, so 204800
    // becomes 200 MiB.
    const auto at = rollup->find("\nPss:");
    if (at != std::string::npos) out.push_back(std::atof(rollup->c_str() + at + 5) / 1024);
  }
  return out;
}

}  // namespace pq::e2e
