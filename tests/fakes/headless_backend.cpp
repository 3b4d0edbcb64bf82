/*
 * Keeps windows and web views as plain records in memory, so that framework code can be driven and
 * inspected without a display. `windows_` holds windows with their own page, `placed_` the web
 * views put inside a window, and one mutex guards both along with the logs and the failure
 * switches. Operations change a record and mostly note what was asked, while the test reads copies
 * back or sets up states directly. Commands take another path: they are posted to `loop_` and
 * reach the app only when somebody pumps it, as run(), pump_until() and invoke() do.
 */
#include "fakes/headless_backend.hpp"

#include <fmt/format.h>

#include <thread>

#include "framework/origin.hpp"

namespace pq::fw {

Status HeadlessBackend::create_window(const WindowConfig& config) {
  std::lock_guard lock(mutex_);
  if (windows_.contains(config.label)) return err(fmt::format("a window labelled `{}` already exists", config.label));
  WindowRecord w;
  w.config = config;
  // The address is put together from the app's origin and the page: a page of "index.html" gives
  // the origin followed by "/index.html".
  w.url = fmt::format("{}/{}", kAppOrigin, config.page);
  w.visible = config.visible;
  windows_.emplace(config.label, std::move(w));
  return {};
}

bool HeadlessBackend::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

// The common path of the window operations: look up, note the operation's name, then apply the
// change. An unknown label fails before anything is noted. `change` runs with the mutex held, so
// it should touch only the record it is given.
Status HeadlessBackend::change_window(std::string_view label, std::string operation,
                                      const std::function<void(WindowRecord&)>& change) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return err(fmt::format("window not found: {}", label));
  it->second.operations.push_back(std::move(operation));
  change(it->second);
  return {};
}

// NAME serves as both the method's name and, turned into a string, the recorded operation: the
// entry for `show` defines show(label), which notes "show" and sets `visible`.
#define PQ_WINDOW_OP(NAME, BODY)                                       \
  Status HeadlessBackend::NAME(std::string_view label) {               \
    return change_window(label, #NAME, [](WindowRecord& w) { BODY; }); \
  }
// Focus is tracked per record: minimize clears it, unminimize does not bring it back, and focusing
// one window leaves the others' flags alone.
PQ_WINDOW_OP(unminimize, w.minimized = false)
PQ_WINDOW_OP(show, w.visible = true)
PQ_WINDOW_OP(set_focus, w.focused = true)
PQ_WINDOW_OP(minimize, w.minimized = true; w.focused = false)
PQ_WINDOW_OP(maximize, w.maximized = true)
PQ_WINDOW_OP(unmaximize, w.maximized = false)
PQ_WINDOW_OP(toggle_maximize, w.maximized = !w.maximized)
#undef PQ_WINDOW_OP

Status HeadlessBackend::close(std::string_view label) {
  // The whole record goes, its list of operations included, so anything a test wants from it must
  // be read before the close.
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return err(fmt::format("window not found: {}", label));
  windows_.erase(it);
  return {};
}

// Fails for an existing window too, with a different message, and notes no operation.
Status HeadlessBackend::start_dragging(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (!windows_.contains(label)) return err(fmt::format("window not found: {}", label));
  return err("no mouse button is down to drag the window with");
}

Status HeadlessBackend::set_fullscreen(std::string_view label, bool fullscreen) {
  // The direction is part of the noted name, so a test can tell entering from leaving without
  // looking at the flag.
  return change_window(label, fullscreen ? "fullscreen" : "unfullscreen",
                       [fullscreen](WindowRecord& w) { w.fullscreen = fullscreen; });
}

Status HeadlessBackend::set_size(std::string_view label, int logical_width, int logical_height) {
  return change_window(label, "set_size", [logical_width, logical_height](WindowRecord& w) {
    w.config.width = logical_width;
    w.config.height = logical_height;
    // A size given through set_inner_size() takes precedence when sizes are read; unless it is
    // cleared here, the new logical size would have no effect.
    w.inner.reset();
  });
}

Status HeadlessBackend::set_position(std::string_view label, int logical_x, int logical_y) {
  return change_window(label, "set_position", [logical_x, logical_y](WindowRecord& w) {
    w.x = logical_x;
    w.y = logical_y;
  });
}

// Defines a getter for one flag of the record. Reading notes no operation, and an unknown window
// is an error, not false.
#define PQ_WINDOW_FLAG(NAME, FIELD)                                                   \
  Result<bool> HeadlessBackend::NAME(std::string_view label) const {                  \
    std::lock_guard lock(mutex_);                                                     \
    auto it = windows_.find(label);                                                   \
    if (it == windows_.end()) return err(fmt::format("window not found: {}", label)); \
    return it->second.FIELD;                                                          \
  }
PQ_WINDOW_FLAG(is_maximized, maximized)
PQ_WINDOW_FLAG(is_minimized, minimized)
PQ_WINDOW_FLAG(is_fullscreen, fullscreen)
#undef PQ_WINDOW_FLAG

// No decorations: the outer size is the client area.
Result<PhysicalSize> HeadlessBackend::outer_size(std::string_view label) const {
  std::lock_guard lock(mutex_);
  // The mutex is already held here, hence the helper that does not lock, not inner_size().
  return inner_size_locked(label);
}

Result<PhysicalPosition> HeadlessBackend::outer_position(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return err(fmt::format("window not found: {}", label));
  const auto& w = it->second;
  // Positions are stored in logical units and scaled on reading, with the fraction cut off: x =
  // 101 at a scale of 1.5 is 151.5 and gives 151.
  return PhysicalPosition{static_cast<int>(w.x * w.scale), static_cast<int>(w.y * w.scale)};
}

Result<std::optional<MonitorInfo>> HeadlessBackend::current_monitor(std::string_view label) const {
  std::lock_guard lock(mutex_);
  if (!windows_.contains(label)) return err(fmt::format("window not found: {}", label));
  // Success with an empty value: the window exists but no monitor is known for it, which callers
  // must tell apart from the error above.
  return std::optional<MonitorInfo>();
}

Result<std::string> HeadlessBackend::webview_url(std::string_view label) const {
  std::lock_guard lock(mutex_);
  // Placed web views are looked up first. `url_readable` applies only to window records, whose URL
  // is kept even while reading it fails.
  if (auto c = placed_.find(label); c != placed_.end()) return c->second.url;
  auto it = windows_.find(label);
  if (it == windows_.end()) return err("webview not found");
  if (!it->second.url_readable) return err("the web view's URL could not be read");
  return it->second.url;
}

Status HeadlessBackend::set_zoom(std::string_view label, double factor) {
  std::lock_guard lock(mutex_);
  if (auto c = placed_.find(label); c != placed_.end()) {
    // Tested after the lookup, so an unknown label reports "webview not found" even while zooming
    // is set to fail. Only zooms of placed web views go into the log.
    if (fail_zoom_) return err("the web view refused the zoom");
    c->second.zoom = factor;
    webview_log_.push_back("zoom " + c->first);
    return {};
  }
  auto it = windows_.find(label);
  if (it == windows_.end()) return err("webview not found");
  if (fail_zoom_) return err("the web view refused the zoom");
  it->second.zoom = factor;
  return {};
}

// A placed web view goes through its navigation handler, while a window's URL is simply replaced.
// The attempt is logged before the handler decides, and the result is success even if it refuses,
// so a test has to look at the URL to see the outcome.
Status HeadlessBackend::navigate(std::string_view label, std::string_view url) {
  {
    std::lock_guard lock(mutex_);
    if (placed_.contains(label)) webview_log_.push_back(fmt::format("navigate {} {}", label, url));
  }
  // The lock above has been released by now, since page_navigates() takes it itself and calls the
  // handler without it.
  if (has_placed(label)) {
    page_navigates(label, std::string(url));
    return {};
  }
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return err("webview not found");
  it->second.url = std::string(url);
  return {};
}

Status HeadlessBackend::deliver_event(std::string_view label, std::string_view event, std::string_view payload_json) {
  std::lock_guard lock(mutex_);
  // Only labels in `windows_` can receive events; a placed web view's label is answered with the
  // error.
  if (!windows_.contains(label)) return err("webview not found");
  delivered_.push_back({std::string(label), std::string(event), std::string(payload_json)});
  return {};
}

std::vector<std::string> HeadlessBackend::webview_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

bool HeadlessBackend::has_placed(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return placed_.contains(label);
}

Status HeadlessBackend::create_webview(std::string_view window_label, WebviewConfig config) {
  std::string first = config.url;
  {
    std::lock_guard lock(mutex_);
    auto w = windows_.find(window_label);
    // The second condition rejects records that are not windows themselves. After
    // add_webview("side", url, "main") the key is "side" but its window is "main", so nothing can
    // be placed in "side".
    if (w == windows_.end() || w->second.config.label != window_label)
      return err(fmt::format("window not found: {}", window_label));
    // Windows and placed web views share one set of labels here, as has_webview() looks in both.
    if (windows_.contains(config.label) || placed_.contains(config.label))
      return err(fmt::format("a webview with label `{}` already exists", config.label));
    PlacedWebview c;
    c.window_label = std::string(window_label);
    c.on_navigation = std::move(config.on_navigation);
    c.on_load_failed = std::move(config.on_load_failed);
    c.x = config.x;
    c.y = config.y;
    c.width = config.width;
    c.height = config.height;
    webview_log_.push_back(fmt::format("create {} {}", config.label, first));
    // Stored before the first navigation, which finds the record and its handler by label. Only
    // the handlers were moved out of `config`, so its label is still usable.
    placed_.emplace(config.label, std::move(c));
  }
  // The first page passes the navigation handler like every later one.
  page_navigates(config.label, std::move(first));
  // Creation succeeds even if the handler refuses the first page; the web view then exists without
  // that URL.
  return {};
}

bool HeadlessBackend::has_webview(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.contains(label) || placed_.contains(label);
}

// SIGNATURE must name its first parameter `label`, and BODY may use `it`. The log line is written
// only for a web view that exists, and before BODY runs, so a close is logged as "close" and the
// label and then erased.
#define PQ_PLACED_OP(SIGNATURE, NAME, BODY)                                           \
  Status HeadlessBackend::SIGNATURE {                                                 \
    std::lock_guard lock(mutex_);                                                     \
    auto it = placed_.find(label);                                                    \
    if (it == placed_.end()) return err(fmt::format("webview not found: {}", label)); \
    webview_log_.push_back(fmt::format("{} {}", NAME, label));                        \
    BODY;                                                                             \
    return {};                                                                        \
  }
// Bodies that assign twice are wrapped in parentheses, because a bare comma would split the
// macro's argument. Clearing has no state to change and is only logged.
PQ_PLACED_OP(close_webview(std::string_view label), "close", placed_.erase(it))
PQ_PLACED_OP(clear_browsing_data(std::string_view label), "clear", (void)it)
PQ_PLACED_OP(set_webview_position(std::string_view label, double x, double y), "position",
             (it->second.x = x, it->second.y = y))
PQ_PLACED_OP(set_webview_size(std::string_view label, double width, double height), "size",
             (it->second.width = width, it->second.height = height))
#undef PQ_PLACED_OP

Result<PhysicalSize> HeadlessBackend::inner_size(std::string_view window_label) const {
  std::lock_guard lock(mutex_);
  return inner_size_locked(window_label);
}

// The caller must hold `mutex_`. A failure switch comes first, then a size set by the test, then
// the logical size times the scale: 800 by 600 at 1.25 gives 1000 by 750.
Result<PhysicalSize> HeadlessBackend::inner_size_locked(std::string_view window_label) const {
  auto it = windows_.find(window_label);
  if (it == windows_.end()) return err(fmt::format("window not found: {}", window_label));
  if (fail_geometry_) return err("the window's size could not be read");
  const auto& w = it->second;
  if (w.inner) return *w.inner;
  return PhysicalSize{static_cast<std::uint32_t>(w.config.width * w.scale),
                      static_cast<std::uint32_t>(w.config.height * w.scale)};
}

Result<double> HeadlessBackend::scale_factor(std::string_view window_label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window_label);
  if (it == windows_.end()) return err(fmt::format("window not found: {}", window_label));
  if (fail_geometry_) return err("the window's scale factor could not be read");
  return it->second.scale;
}

// Returns once the pending tasks have run; later work needs another pump.
void HeadlessBackend::run(std::function<void()> ready) {
  loop_.post(std::move(ready));
  loop_.run_pending();
}

void HeadlessBackend::quit(int exit_code) {
  std::lock_guard lock(mutex_);
  // Only remembered for exit_code(); the loop is not stopped, so a test can go on pumping.
  exit_code_ = exit_code;
}

// Replaces an existing record with the same label and sets the URL without asking a handler. An
// empty `window_label` makes the record a window of its own.
void HeadlessBackend::add_webview(std::string label, std::string url, std::string window_label) {
  std::lock_guard lock(mutex_);
  WindowRecord w;
  w.config.label = window_label.empty() ? label : window_label;
  w.url = std::move(url);
  windows_.insert_or_assign(std::move(label), std::move(w));
}

void HeadlessBackend::set_url(std::string_view label, std::string url, bool readable) {
  std::lock_guard lock(mutex_);
  // `at` throws for an unknown label, so a mistake in a test's setup shows up at once.
  auto& w = windows_.at(std::string(label));
  w.url = std::move(url);
  w.url_readable = readable;
}

// The size is in physical pixels and is returned as given, not multiplied by `scale`. It holds
// until set_size() is called.
void HeadlessBackend::set_inner_size(std::string_view label, PhysicalSize size, double scale) {
  std::lock_guard lock(mutex_);
  auto& w = windows_.at(std::string(label));
  w.inner = size;
  w.scale = scale;
}

bool HeadlessBackend::page_navigates(std::string_view label, std::string url) {
  NavigationHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = placed_.find(label);
    if (it == placed_.end()) return false;
    // A copy, so the handler stays alive while it runs even if it closes the web view and erases
    // the record.
    handler = it->second.on_navigation;
  }
  // The handler runs without the lock: it may use the backend itself.
  bool allowed = !handler || handler(url);
  if (!allowed) return false;
  std::lock_guard lock(mutex_);
  // Looked up again because the handler ran without the lock and may have removed the web view;
  // the earlier iterator cannot be relied on.
  auto it = placed_.find(label);
  if (it == placed_.end()) return false;
  it->second.url = std::move(url);
  return true;
}

bool HeadlessBackend::page_load_fails(std::string_view label, const std::string& url, const std::string& error) {
  std::function<void(const std::string&, const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    auto it = placed_.find(label);
    if (it == placed_.end()) return false;
    handler = it->second.on_load_failed;
  }
  if (handler) handler(url, error);
  // True means the web view exists, whether or not it has a handler. Its URL is left as it was.
  return true;
}

std::optional<HeadlessBackend::PlacedWebview> HeadlessBackend::placed_webview(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = placed_.find(label);
  if (it == placed_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> HeadlessBackend::webview_log() const {
  std::lock_guard lock(mutex_);
  return webview_log_;
}

HeadlessBackend::WindowRecord HeadlessBackend::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.at(std::string(label));
}

std::vector<HeadlessBackend::Delivered> HeadlessBackend::delivered() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

std::optional<int> HeadlessBackend::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

// Queues a command as if the page in `label` had sent it and returns at once; the future is filled
// only when the loop is pumped.
std::future<InvokeResponse> HeadlessBackend::invoke_later(std::string_view label, std::string command,
                                                          std::string body_json,
                                                          std::vector<std::pair<std::string, std::string>> headers) {
  InvokeMessage message;
  message.command = std::move(command);
  message.body = std::move(body_json);
  message.headers = std::move(headers);
  message.caller.webview_label = std::string(label);
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it != windows_.end()) {
      message.caller.window_label = it->second.config.label;
      // An unreadable URL is left unset in the message, so the app has to decide without knowing
      // the caller's page.
      if (it->second.url_readable) message.caller.url = it->second.url;
    } else {
      message.caller.window_label = std::string(label);
    }
  }
  // Shared between the posted task and the reply callback, as the answer may come after the task
  // has ended.
  auto promise = std::make_shared<std::promise<InvokeResponse>>();
  auto answer = promise->get_future();
  loop_.post([app = app_, message = std::move(message), promise]() mutable {
    app->handle_ipc(std::move(message), [promise](InvokeResponse r) { promise->set_value(std::move(r)); });
  });
  return answer;
}

bool HeadlessBackend::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // Sleeps only when nothing was pending, so a chain of tasks runs without delay. The deadline
    // is tested after a round, so even a timeout of zero runs the pending tasks once.
    if (loop_.run_pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (std::chrono::steady_clock::now() > deadline) return done();
  }
  return true;
}

InvokeResponse HeadlessBackend::invoke(std::string_view label, std::string command, std::string body_json,
                                       std::vector<std::pair<std::string, std::string>> headers,
                                       std::chrono::milliseconds timeout) {
  auto answer = invoke_later(label, std::move(command), std::move(body_json), std::move(headers));
  // Asking with a wait of zero only polls the future. Blocking on it would stop this thread from
  // pumping the loop that has to produce the answer.
  const bool answered =
      pump_until([&] { return answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, timeout);
  // A timeout comes back as an ordinary failed response whose body is a JSON string, so the test
  // sees a failed check and does not hang.
  if (!answered) return {false, "\"test: no answer in time\""};
  return answer.get();
}

}  // namespace pq::fw
