#pragma once
// The read-only record the application starts with.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/acl.hpp"

namespace pq::fw {

struct WindowConfig {
  std::string label = "main";
  std::string page = "index.html";
  bool create = true;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height;
  bool center = false;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool visible = true, focus = true, focusable = true;
  bool fullscreen = false, maximized = false;
  bool always_on_top = false, always_on_bottom = false, skip_taskbar = false;
  bool content_protected = false;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
  bool use_https_scheme = false;
  bool javascript_disabled = false, browser_extensions_enabled = false;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  // Plug-in name -> its settings as JSON text.
  std::map<std::string, std::string> plugin_settings;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  // 32 x 32 RGBA pixels.
  std::vector<std::uint8_t> default_window_icon;
  PermissionTable permissions;
};

}  // namespace pq::fw
