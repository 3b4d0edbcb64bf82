/*
 * Sorts each window command by name onto one of two paths and turns the outcome into JSON text or
 * a rejection. Names in kQueries are answered by query() straight from GTK; names in kCommands go
 * to the DesktopHost methods, whose Status or Result settles the call. Both paths first go through
 * read_args, so arguments that cannot be read reject the call before a window is looked up.
 * Geometry leaves here in physical pixels, GTK's logical values times a scale factor.
 */
#include "desktop/window_plugin.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <iterator>

#include "core/try.hpp"
#include "framework/call_args.hpp"

namespace pq::desktop {

namespace {

// A name listed here also needs a branch in the chain of WindowPlugin::handle. The two lists share
// no name, and kQueries is looked at first.
constexpr std::string_view kCommands[] = {
    "minimize",       "maximize",       "unmaximize",      "toggle_maximize", "internal_toggle_maximize",
    "close",          "start_dragging", "set_fullscreen",  "set_size",        "set_position",
    "is_maximized",   "is_minimized",   "is_fullscreen",   "inner_size",      "outer_size",
    "outer_position", "scale_factor",   "current_monitor",
};

// Read straight from the GTK window.
constexpr std::string_view kQueries[] = {
    "available_monitors",
    "cursor_position",
    "get_all_windows",
    "inner_position",
    "is_always_on_top",
    "is_closable",
    "is_decorated",
    "is_enabled",
    "is_focused",
    "is_maximizable",
    "is_minimizable",
    "is_resizable",
    "is_visible",
    "monitor_from_point",
    "primary_monitor",
    "theme",
    "title",
};

// The window a call names ("main" when it names none) and its `value`.
struct Args {
  std::string label;
  // Not owned: it points into JSON held elsewhere, so use it only while the call it was read from
  // is alive. It may be null, and its readers check for that.
  const json::Value* value = nullptr;
};

// Each PQ_TRY returns the error at once when its argument cannot be read. A missing label is no
// error.
Result<Args> read_args(fw::CallArgs& call) {
  PQ_TRY(auto label, call.optional<std::string>("label"));
  PQ_TRY(const json::Value* value, call.member("value"));
  return Args{label.value_or("main"), value};
}

// Doubled braces are fmt's escape for literal ones: 800 by 600 gives {"width":800,"height":600}.
std::string size_json(const PhysicalSize& s) { return fmt::format(R"({{"width":{},"height":{}}})", s.width, s.height); }
std::string position_json(const PhysicalPosition& p) { return fmt::format(R"({{"x":{},"y":{}}})", p.x, p.y); }

// The name is the one free text here, so it goes through to_json to become a quoted JSON string;
// an empty one becomes a bare null. The nested size and position are already JSON and go in as
// they are.
std::string monitor_json(const std::optional<MonitorInfo>& m) {
  if (!m) return "null";
  return fmt::format(R"({{"name":{},"size":{},"position":{},"scaleFactor":{},"workArea":{{"position":{},"size":{}}}}})",
                     m->name.empty() ? std::string("null") : fw::to_json(std::string_view(m->name)), size_json(m->size),
                     position_json(m->position), fw::to_json(m->scale_factor), position_json(m->work_area_position),
                     size_json(m->work_area_size));
}

// Scales by the monitor's own factor, not that of the window asked about: a monitor at logical x
// 1920 with scale 2 is reported at 3840. The work area is the geometry less what panels and docks
// reserve. The pointer must not be null; monitor_or_none does that check.
MonitorInfo monitor_info(GdkMonitor* monitor) {
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry{}, work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  MonitorInfo info;
  if (const char* model = gdk_monitor_get_model(monitor)) info.name = model;
  info.position = {geometry.x * scale, geometry.y * scale};
  info.size = physical_size(geometry.width * scale, geometry.height * scale);
  info.work_area_position = {work.x * scale, work.y * scale};
  info.work_area_size = physical_size(work.width * scale, work.height * scale);
  info.scale_factor = scale;
  return info;
}

std::optional<MonitorInfo> monitor_or_none(GdkMonitor* monitor) {
  return monitor ? std::optional<MonitorInfo>(monitor_info(monitor)) : std::nullopt;
}

bool prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  // There are no settings without a default screen, and the answer is then light.
  if (!settings) return false;
  gboolean dark = FALSE;
  gchar* theme = nullptr;
  // g_object_get hands out a copy of the theme name, which has to be freed below, and its argument
  // list must end with nullptr.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme, nullptr);
  std::string name = theme ? theme : "";
  g_free(theme);
  // Either sign is enough: the application's dark preference, or a theme name such as
  // "Adwaita-dark" or "Adwaita:dark".
  return dark || name.ends_with("-dark") || name.ends_with(":dark");
}

// The answer of one query of kQueries about `window`.
Result<std::string> query(std::string_view command, GtkWindow* window, fw::CallArgs& call, fw::App& app) {
  GtkWidget* widget = GTK_WIDGET(window);
  // Null until the window is realized, so the branches that use it check it first.
  GdkWindow* gdk = gtk_widget_get_window(widget);
  GdkDisplay* display = gtk_widget_get_display(widget);
  const int scale = gtk_widget_get_scale_factor(widget);
  if (command == "title") {
    const char* title = gtk_window_get_title(window);
    return fw::to_json(std::string_view(title ? title : ""));
  }
  if (command == "theme") return fw::to_json(prefers_dark() ? "dark" : "light");
  if (command == "is_closable") return fw::to_json(gtk_window_get_deletable(window) != FALSE);
  if (command == "is_decorated") return fw::to_json(gtk_window_get_decorated(window) != FALSE);
  // GTK 3 has no separate flag for maximizing, so both names share the resizable one.
  if (command == "is_resizable" || command == "is_maximizable")
    return fw::to_json(gtk_window_get_resizable(window) != FALSE);
  if (command == "is_minimizable") return fw::to_json(gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_NORMAL);
  if (command == "is_enabled") return fw::to_json(gtk_widget_get_sensitive(widget) != FALSE);
  if (command == "is_focused") return fw::to_json(gtk_window_is_active(window) != FALSE);
  if (command == "is_visible") return fw::to_json(gtk_widget_get_visible(widget) != FALSE);
  // Read from the state GDK last saw, not from what was asked for; an unrealized window counts as
  // not on top.
  if (command == "is_always_on_top")
    return fw::to_json(gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ABOVE) != 0);
  if (command == "inner_position") {
    int x = 0, y = 0;
    // The origin is the top left of the window's content in root coordinates. Without a GdkWindow
    // the answer stays 0,0.
    if (gdk) gdk_window_get_origin(gdk, &x, &y);
    return position_json({x * scale, y * scale});
  }
  if (command == "cursor_position") {
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return err(std::string("there is no pointer device"));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return position_json({x * scale, y * scale});
  }
  if (command == "primary_monitor") {
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    // Some displays, Wayland ones among them, name no primary monitor. The first one stands in,
    // and with no monitors at all the answer is null.
    if (!primary && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
    return monitor_json(monitor_or_none(primary));
  }
  if (command == "available_monitors") {
    std::string out = "[";
    // The comma goes before each entry but the first, so no monitors give "[]" and two give
    // "[a,b]".
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      out += (i ? "," : "") + monitor_json(monitor_or_none(gdk_display_get_monitor(display, i)));
    return out + "]";
  }
  if (command == "monitor_from_point") {
    PQ_TRY(auto x, call.optional<double>("x"));
    PQ_TRY(auto y, call.optional<double>("y"));
    // Both coordinates are required; when both are missing the error names x.
    if (!x || !y) return err(call.missing(!x ? "x" : "y"));
    // Physical pixels in; GDK places monitors in logical ones.
    const int lx = static_cast<int>(*x / scale), ly = static_cast<int>(*y / scale);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle g{};
      gdk_monitor_get_geometry(m, &g);
      // The right and bottom edges are exclusive, so a point on a shared border belongs to one
      // monitor. With monitors at logical x 0 and 1920, each 1920 wide, physical x 3840 at scale 2
      // becomes 1920 and falls on the second.
      if (lx >= g.x && lx < g.x + g.width && ly >= g.y && ly < g.y + g.height) return monitor_json(monitor_info(m));
    }
    // A point outside all monitors is an answer, not an error.
    return std::string("null");
  }
  // get_all_windows
  std::vector<std::string> labels;
  // Only labels that have a window are kept. This part has no test of the name, so a new entry in
  // kQueries without its own branch above would end up here and receive the label list.
  for (const auto& label : app.backend().webview_labels())
    if (app.backend().has_window(label)) labels.push_back(label);
  return fw::to_json(labels);
}

// {"Logical": {...}} or {"Physical": {...}} with two numbers.
std::optional<std::pair<double, double>> unit_pair(const json::Value* v, std::string_view a, std::string_view b) {
  // An absent value, an unknown tag, a missing member or a member that is not a number all give
  // nullopt, which the callers turn into their "invalid args" rejection. With "width" and
  // "height", {"Logical":{"width":800,"height":600}} gives the pair 800, 600.
  if (!v) return std::nullopt;
  const json::Value* inner = v->find("Logical");
  if (!inner) inner = v->find("Physical");
  if (!inner) return std::nullopt;
  const json::Value* x = inner->find(a);
  const json::Value* y = inner->find(b);
  if (!x || !y || !x->is_number() || !y->is_number()) return std::nullopt;
  return std::pair{x->as_number().as_f64(), y->as_number().as_f64()};
}

}  // namespace

// The result says whether the command was taken, not whether it worked: true means the resolver
// has been answered, a rejection included. False means that nothing was sent to it.
bool WindowPlugin::handle(std::string_view command, fw::Invoke& invoke) {
  const bool is_query = std::find(std::begin(kQueries), std::end(kQueries), command) != std::end(kQueries);
  if (!is_query && std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands)) return false;
  fw::CallArgs call(invoke);
  auto read = read_args(call);
  if (!read) {
    invoke.resolver.reject(read.error());
    return true;
  }
  if (is_query) {
    // The host hands out an untyped pointer, so the cast relies on it being a GtkWindow. Null
    // means no such label and gives the same error text as the host's own methods.
    auto* window = static_cast<GtkWindow*>(host_.native_window(read->label));
    auto answer = window ? query(command, window, call, *invoke.message.app)
                         : Result<std::string>(err(fmt::format("window {} not found", read->label)));
    if (answer)
      invoke.resolver.resolve_json(std::move(*answer));
    else
      invoke.resolver.reject(answer.error());
    return true;
  }
  const Args& args = *read;
  const std::string& label = args.label;
  // A Status carries no value, so success is sent as JSON null.
  auto done = [&](const Status& st) {
    if (st.ok())
      invoke.resolver.resolve_json("null");
    else
      invoke.resolver.reject(st.error());
  };
  // `to_text` is generic so that it takes size_json and the like by name as well as lambdas. The
  // lambdas below are there because to_json accepts several types and its bare name would not say
  // which one is meant.
  auto answer = [&](const auto& result, auto to_text) {
    if (result.ok())
      invoke.resolver.resolve_json(to_text(*result));
    else
      invoke.resolver.reject(result.error());
  };
  if (command == "minimize")
    done(host_.minimize(label));
  else if (command == "maximize")
    done(host_.maximize(label));
  else if (command == "unmaximize")
    done(host_.unmaximize(label));
  else if (command == "toggle_maximize" || command == "internal_toggle_maximize")
    done(host_.toggle_maximize(label));
  else if (command == "close")
    done(host_.close(label));
  else if (command == "start_dragging")
    done(host_.start_dragging(label));
  else if (command == "set_fullscreen") {
    const json::Value* v = args.value;
    // Only a JSON boolean will do; a missing value or a number such as 1 is rejected and the
    // window stays as it is.
    if (!v || !v->is_bool())
      invoke.resolver.reject("invalid args `value` for command `set_fullscreen`: expected a boolean");
    else
      done(host_.set_fullscreen(label, v->as_bool()));
  } else if (command == "set_size") {
    // The casts below cut toward zero, so 800.6 becomes 800. A width of 0.5 becomes 0, which
    // set_size then refuses.
    auto size = unit_pair(args.value, "width", "height");
    if (!size)
      invoke.resolver.reject("invalid args `value` for command `set_size`: expected a size");
    else
      done(host_.set_size(label, static_cast<int>(size->first), static_cast<int>(size->second)));
  } else if (command == "set_position") {
    // Unlike sizes, positions may be zero or negative, as for a monitor left of the origin; -10.7
    // is cut to -10.
    auto pos = unit_pair(args.value, "x", "y");
    if (!pos)
      invoke.resolver.reject("invalid args `value` for command `set_position`: expected a position");
    else
      done(host_.set_position(label, static_cast<int>(pos->first), static_cast<int>(pos->second)));
  } else if (command == "is_maximized")
    answer(host_.is_maximized(label), [](bool b) { return fw::to_json(b); });
  else if (command == "is_minimized")
    answer(host_.is_minimized(label), [](bool b) { return fw::to_json(b); });
  else if (command == "is_fullscreen")
    answer(host_.is_fullscreen(label), [](bool b) { return fw::to_json(b); });
  else if (command == "inner_size")
    answer(host_.inner_size(label), size_json);
  else if (command == "outer_size")
    answer(host_.outer_size(label), size_json);
  else if (command == "outer_position")
    answer(host_.outer_position(label), position_json);
  else if (command == "scale_factor")
    answer(host_.scale_factor(label), [](double f) { return fw::to_json(f); });
  else if (command == "current_monitor") {
    answer(host_.current_monitor(label), monitor_json);
  } else {
    // Reached only by a name in kCommands that has no branch above, which none of the present ones
    // lacks. The resolver has not been answered at this point.
    return false;
  }
  return true;
}

}  // namespace pq::desktop
