/*
 * Serves a fixed set of window commands by name, passing each one to host_ and sending the outcome
 * back through the invoke's resolver. handle() first checks that the name is one it claims, then
 * reads the window label and the optional value, then runs the one matching branch. Commands that
 * change a window resolve to null, queries resolve to JSON text built by the small formatting
 * helpers, and failures reject with their error. A true return means the invoke has been answered;
 * false means it was left unanswered.
 */
#include "desktop/window_plugin.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "core/try.hpp"
#include "framework/call_args.hpp"

namespace pq::desktop {

namespace {

// The names handle() claims. A new command needs both an entry here and a branch in handle():
// without the entry it is turned away before its arguments are read.
constexpr std::string_view kCommands[] = {
    "minimize",       "maximize",       "unmaximize",      "toggle_maximize", "internal_toggle_maximize",
    "close",          "start_dragging", "set_fullscreen",  "set_size",        "set_position",
    "is_maximized",   "is_minimized",   "is_fullscreen",   "inner_size",      "outer_size",
    "outer_position", "scale_factor",   "current_monitor",
};

// The window a call names ("main" when it names none) and its `value`.
struct Args {
  std::string label;
  // Borrowed, not owned. Only the set_ commands look at it, and they reject null just as they
  // reject a value of the wrong shape.
  const json::Value* value = nullptr;
};

Result<Args> read_args(fw::CallArgs& call) {
  PQ_TRY(auto label, call.optional<std::string>("label"));
  PQ_TRY(const json::Value* value, call.member("value"));
  return Args{label.value_or("main"), value};
}

// Doubled braces are fmt's escape for literal ones, so 800 by 600 gives
// {"width":800,"height":600}.
std::string size_json(const PhysicalSize& s) { return fmt::format(R"({{"width":{},"height":{}}})", s.width, s.height); }
std::string position_json(const PhysicalPosition& p) { return fmt::format(R"({{"x":{},"y":{}}})", p.x, p.y); }

// {"Logical": {...}} or {"Physical": {...}} with two numbers.
std::optional<std::pair<double, double>> unit_pair(const json::Value* v, std::string_view a, std::string_view b) {
  if (!v) return std::nullopt;
  // "Logical" is looked up first, so it wins when both keys are present.
  const json::Value* inner = v->find("Logical");
  if (!inner) inner = v->find("Physical");
  if (!inner) return std::nullopt;
  const json::Value* x = inner->find(a);
  const json::Value* y = inner->find(b);
  // One missing or non-numeric member spoils the whole pair; the callers turn the empty result
  // into a rejection.
  if (!x || !y || !x->is_number() || !y->is_number()) return std::nullopt;
  return std::pair{x->as_number().as_f64(), y->as_number().as_f64()};
}

}  // namespace

bool WindowPlugin::handle(std::string_view command, fw::Invoke& invoke) {
  if (std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands)) return false;
  fw::CallArgs call(invoke);
  // Arguments are read before a branch is chosen, so a failed read rejects any claimed command,
  // even one that takes no value, and still counts as handled.
  auto read = read_args(call);
  if (!read) {
    invoke.resolver.reject(read.error());
    return true;
  }
  const Args& args = *read;
  const std::string& label = args.label;
  // For host calls that give only a status: success has nothing to report, so it resolves to null.
  auto done = [&](const Status& st) {
    if (st.ok())
      invoke.resolver.resolve_json("null");
    else
      invoke.resolver.reject(st.error());
  };
  // For host calls that give a value. to_text makes the JSON and runs only on success, since a
  // failed result has no value to read.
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
    if (!v || !v->is_bool())
      invoke.resolver.reject("invalid args `value` for command `set_fullscreen`: expected a boolean");
    else
      done(host_.set_fullscreen(label, v->as_bool()));
  } else if (command == "set_size") {
    // The casts to int below drop the fraction, so a width of 800.9 is passed on as 800.
    auto size = unit_pair(args.value, "width", "height");
    if (!size)
      invoke.resolver.reject("invalid args `value` for command `set_size`: expected a size");
    else
      done(host_.set_size(label, static_cast<int>(size->first), static_cast<int>(size->second)));
  } else if (command == "set_position") {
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
    // Having no monitor is a successful answer of null, not a rejection. An empty monitor name
    // likewise becomes null inside the object.
    answer(host_.current_monitor(label), [](const std::optional<MonitorInfo>& m) -> std::string {
      if (!m) return "null";
      return fmt::format(
          R"({{"name":{},"size":{},"position":{},"scaleFactor":{},"workArea":{{"position":{},"size":{}}}}})",
          m->name.empty() ? std::string("null") : fw::to_json(std::string_view(m->name)), size_json(m->size),
          position_json(m->position), fw::to_json(m->scale_factor), position_json(m->work_area_position),
          size_json(m->work_area_size));
    });
  } else {
    // Reached only by a name that is listed in kCommands but has no branch above.
    return false;
  }
  return true;
}

}  // namespace pq::desktop
