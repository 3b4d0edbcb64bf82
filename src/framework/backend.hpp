#pragma once
// The windowing side of the framework. The desktop build implements it on
// GTK and WebKitGTK; tests use HeadlessBackend. Every call is made on the
// main thread.
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "framework/config.hpp"

namespace pq::fw {

enum class WindowEventKind { Resized, Moved, Focused, Unfocused, CloseRequested, Destroyed };

struct WindowEvent {
  WindowEventKind kind;
  double width = 0, height = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Creates a window with its one web view (both labelled config.label).
  virtual Status create_window(const WindowConfig& config) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual Status unminimize(std::string_view label) = 0;
  virtual Status show(std::string_view label) = 0;
  virtual Status set_focus(std::string_view label) = 0;

  // The web view's current URL.
  virtual Result<std::string> webview_url(std::string_view label) const = 0;
  virtual Status set_zoom(std::string_view label, double factor) = 0;
  virtual Status navigate(std::string_view label, std::string_view url) = 0;
  // Hands an event to the page of one web view.
  virtual Status deliver_event(std::string_view label, std::string_view event,
                               std::string_view payload_json) = 0;
  virtual std::vector<std::string> webview_labels() const = 0;

  // Runs the event loop until quit(); `ready` runs first, on the loop.
  virtual void run(std::function<void()> ready) = 0;
  virtual void quit(int exit_code) = 0;
};

}  // namespace pq::fw
