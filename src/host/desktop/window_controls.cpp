// The window operations of the web interface: its state and size, moves,
// and the monitor it stands on.
#include "desktop/host_impl.hpp"

#include <fmt/format.h>

namespace pq::desktop {

namespace {

// One Err converts both to the Status and to each Result<T> returned below, so a single macro can
// serve all the methods.
Err<std::string> no_window(std::string_view label) { return err(fmt::format("window {} not found", label)); }

// The cast drops any fraction. With GDK's whole-number scales there is none to drop:
// physical(1280, 2) gives 2560.
int physical(double logical, int scale) { return static_cast<int>(logical * scale); }

}  // namespace

// Declares `w` in the calling method and returns from that method when the label has no window. It
// expands to several statements, so it has to stand on its own at the top of a body, never under
// an unbraced `if`.
#define PQ_WINDOW_OR_FAIL(label)           \
  GtkWindow* w = impl_->window_for(label); \
  if (!w) return no_window(label)

Status DesktopHost::minimize(std::string_view label) {
  PQ_WINDOW_OR_FAIL(label);
  gtk_window_iconify(w);
  return {};
}

Status DesktopHost::maximize(std::string_view label) {
  PQ_WINDOW_OR_FAIL(label);
  gtk_window_maximize(w);
  return {};
}

Status DesktopHost::unmaximize(std::string_view label) {
  PQ_WINDOW_OR_FAIL(label);
  gtk_window_unmaximize(w);
  return {};
}

Status DesktopHost::toggle_maximize(std::string_view label) {
  PQ_WINDOW_OR_FAIL(label);
  // Decides from the state bits the host has recorded, the same ones is_maximized reads, rather
  // than asking GTK.
  if (impl_->window_state & GDK_WINDOW_STATE_MAXIMIZED)
    gtk_window_unmaximize(w);
  else
    gtk_window_maximize(w);
  return {};
}

Status DesktopHost::close(std::string_view label) {
  PQ_WINDOW_OR_FAIL(label);
  // This asks for a close the way the title bar's button does: the window gets a delete event, and
  // a handler of that event can still keep it open.
  gtk_window_close(w);
  return {};
}

Status DesktopHost::start_dragging(std::string_view label) {
  PQ_WINDOW_OR_FAIL(label);
  // The window manager carries out the move and needs the button, root coordinates and time of a
  // real press, so the recorded press is the precondition for a drag.
  const auto& p = impl_->press;
  if (!p.down) return err("no mouse button is down to drag the window with");
  gtk_window_begin_move_drag(w, static_cast<gint>(p.button), static_cast<gint>(p.x_root), static_cast<gint>(p.y_root),
                             p.time);
  // Once the window manager holds the pointer, the button's release may not reach the app.
  // Clearing the flag here makes a second call fail until a new press is recorded.
  impl_->press.down = false;
  return {};
}

Status DesktopHost::set_fullscreen(std::string_view label, bool fullscreen) {
  PQ_WINDOW_OR_FAIL(label);
  if (fullscreen)
    gtk_window_fullscreen(w);
  else
    gtk_window_unfullscreen(w);
  return {};
}

Status DesktopHost::set_size(std::string_view label, int logical_width, int logical_height) {
  PQ_WINDOW_OR_FAIL(label);
  // GTK accepts only positive sizes in a resize, so zero and negative ones are turned into an
  // error first.
  if (logical_width <= 0 || logical_height <= 0) return err("a window size must be positive");
  gtk_window_resize(w, logical_width, logical_height);
  return {};
}

Status DesktopHost::set_position(std::string_view label, int logical_x, int logical_y) {
  PQ_WINDOW_OR_FAIL(label);
  // A request only: the window manager may place the window elsewhere, and Wayland gives clients
  // no way to set a position. Success here does not prove that the window moved.
  gtk_window_move(w, logical_x, logical_y);
  return {};
}

Result<bool> DesktopHost::is_maximized(std::string_view label) const {
  PQ_WINDOW_OR_FAIL(label);
  return (impl_->window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
}

Result<bool> DesktopHost::is_minimized(std::string_view label) const {
  PQ_WINDOW_OR_FAIL(label);
  return (impl_->window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> DesktopHost::is_fullscreen(std::string_view label) const {
  PQ_WINDOW_OR_FAIL(label);
  return (impl_->window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Result<PhysicalSize> DesktopHost::inner_size(std::string_view label) const {
  PQ_WINDOW_OR_FAIL(label);
  // GTK measures in logical pixels while the result is physical: 800x600 at scale 2 is returned as
  // 1600x1200.
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  return physical_size(width * scale, height * scale);
}

Result<PhysicalSize> DesktopHost::outer_size(std::string_view label) const {
  PQ_WINDOW_OR_FAIL(label);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  // A window has no GdkWindow until it is realized. Its frame is unknown until then, so the answer
  // falls back to the same size inner_size gives.
  if (!gdk) {
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    return physical_size(width * scale, height * scale);
  }
  GdkRectangle frame{};
  // The frame extents take in the title bar and borders the window manager adds, which
  // gtk_window_get_size leaves out.
  gdk_window_get_frame_extents(gdk, &frame);
  return physical_size(frame.width * scale, frame.height * scale);
}

Result<PhysicalPosition> DesktopHost::outer_position(std::string_view label) const {
  PQ_WINDOW_OR_FAIL(label);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  int x = 0, y = 0;
  gtk_window_get_position(w, &x, &y);
  return PhysicalPosition{x * scale, y * scale};
}

Result<double> DesktopHost::scale_factor(std::string_view label) const {
  PQ_WINDOW_OR_FAIL(label);
  // GTK 3 scale factors are whole numbers, so this yields 1.0 or 2.0 but no fraction such as 1.5.
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w)));
}

Result<std::optional<MonitorInfo>> DesktopHost::current_monitor(std::string_view label) const {
  PQ_WINDOW_OR_FAIL(label);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  // An unrealized window stands on no monitor yet. That is a success with an empty value, not an
  // error, and the plugin writes it as null.
  if (!gdk) return std::optional<MonitorInfo>();
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
  if (!monitor) return std::optional<MonitorInfo>();
  // The monitor's own scale converts all the values below: a 1920x1080 geometry at scale 2 becomes
  // 3840x2160.
  int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry{}, work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  MonitorInfo info;
  // GDK may know no model. The name then stays empty, which monitor_json turns into null.
  if (const char* model = gdk_monitor_get_model(monitor)) info.name = model;
  info.position = {physical(geometry.x, scale), physical(geometry.y, scale)};
  info.size = physical_size(physical(geometry.width, scale), physical(geometry.height, scale));
  info.work_area_position = {physical(work.x, scale), physical(work.y, scale)};
  info.work_area_size = physical_size(physical(work.width, scale), physical(work.height, scale));
  info.scale_factor = scale;
  return std::optional<MonitorInfo>(std::move(info));
}

#undef PQ_WINDOW_OR_FAIL

}  // namespace pq::desktop
