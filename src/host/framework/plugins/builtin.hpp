#pragma once
// The framework's own plug-ins beside events: the application's identity,
// paths, images and the resources that hold them, webviews, and the menu and
// tray plug-ins, which this program never uses. Every command the permission
// table can grant answers: with a value, or with a text that says why this
// build cannot do it.
//
// Argument forms (named members of the call's JSON object):
//   app|name, identifier, version, framework_version, bundle_type: none
//   app|register_listener {event}, app|remove_listener {event, id}
//   path|basename {path, ext?}, dirname, extname, is_absolute, normalize {path}
//   path|join, resolve {paths: [text]}
//   path|resolve_directory {directory, path?}, directory one of the names of
//     `base_directory` ("appData", "home", "download", ...)
//   image|new {rgba: [byte], width, height} -> resource id
//   image|rgba, size {rid}; resources|close {rid}
//   webview|webview_position, webview_size {label}; webview|get_all_webviews
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "framework/app.hpp"

namespace pq::fw {

// The version of this framework, answered by "plugin:app|framework_version".
inline constexpr std::string_view kFrameworkVersion = "1.0.0";

class AppPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "app"; }
  bool handle(std::string_view command, Invoke& invoke) override;
};

// A folder of the user or of the program by its name ("appData", "home",
// "download", ...), placed by the XDG rules; `identifier` names the program's
// own folders. An error names a folder that is unknown or not set.
Result<std::filesystem::path> base_directory(std::string_view name, std::string_view identifier);

class PathPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "path"; }
  bool handle(std::string_view command, Invoke& invoke) override;
};

// Objects a page holds by number (images): made by one command, used by
// others, released by "plugin:resources|close".
class ResourceTable {
 public:
  struct Image {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
  };
  std::uint32_t add(std::shared_ptr<const Image> image);
  std::shared_ptr<const Image> image(std::uint32_t rid) const;
  bool close(std::uint32_t rid);

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, std::shared_ptr<const Image>> images_;
};

class ResourcesPlugin final : public Plugin {
 public:
  explicit ResourcesPlugin(std::shared_ptr<ResourceTable> table) : table_(std::move(table)) {}
  std::string_view name() const override { return "resources"; }
  bool handle(std::string_view command, Invoke& invoke) override;

 private:
  std::shared_ptr<ResourceTable> table_;
};

// Images from RGBA pixels. Image files are not decoded: this build carries no
// image decoder outside the webview, and the page decodes its own images.
class ImagePlugin final : public Plugin {
 public:
  explicit ImagePlugin(std::shared_ptr<ResourceTable> table) : table_(std::move(table)) {}
  std::string_view name() const override { return "image"; }
  bool handle(std::string_view command, Invoke& invoke) override;

 private:
  std::shared_ptr<ResourceTable> table_;
};

class WebviewPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "webview"; }
  bool handle(std::string_view command, Invoke& invoke) override;
};

// The commands of the menu and tray plug-ins, which the permission table
// grants and the plug-ins answer.
inline constexpr std::array<std::string_view, 22> kMenuCommands{"append",
                                                                "create_default",
                                                                "get",
                                                                "insert",
                                                                "is_checked",
                                                                "is_enabled",
                                                                "items",
                                                                "new",
                                                                "popup",
                                                                "prepend",
                                                                "remove",
                                                                "remove_at",
                                                                "set_accelerator",
                                                                "set_as_app_menu",
                                                                "set_as_help_menu_for_nsapp",
                                                                "set_as_window_menu",
                                                                "set_as_windows_menu_for_nsapp",
                                                                "set_checked",
                                                                "set_enabled",
                                                                "set_icon",
                                                                "set_text",
                                                                "text"};
inline constexpr std::array<std::string_view, 11> kTrayCommands{"get_by_id",
                                                                "new",
                                                                "remove_by_id",
                                                                "set_icon",
                                                                "set_icon_as_template",
                                                                "set_menu",
                                                                "set_show_menu_on_left_click",
                                                                "set_temp_dir_path",
                                                                "set_title",
                                                                "set_tooltip",
                                                                "set_visible"};

// The program builds no menu: every menu command answers so.
class MenuPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "menu"; }
  bool handle(std::string_view command, Invoke& invoke) override;
};

// The program has no tray icon: every tray command answers so.
class TrayPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "tray"; }
  bool handle(std::string_view command, Invoke& invoke) override;
};

// The plug-ins above, in the order the builder registers them.
std::vector<std::unique_ptr<Plugin>> builtin_plugins();

}  // namespace pq::fw
