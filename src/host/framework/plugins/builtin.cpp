#include "framework/plugins/builtin.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "core/paths.hpp"
#include "framework/call_args.hpp"

namespace pq::fw {

namespace fs = std::filesystem;

namespace {

template <std::size_t N>
bool one_of(std::string_view command, const std::array<std::string_view, N>& names) {
  for (auto n : names)
    if (n == command) return true;
  return false;
}

// ---- folders ----

fs::path env_path(const char* name) {
  const char* v = std::getenv(name);
  return v && *v == '/' ? fs::path(v) : fs::path();
}

fs::path home_dir() {
  if (auto h = env_path("HOME"); !h.empty()) return h;
  return "/";
}

fs::path xdg_home(const char* var, const char* fallback) {
  if (auto p = env_path(var); !p.empty()) return p;
  return home_dir() / fallback;
}

// One entry of user-dirs.dirs, such as XDG_DOWNLOAD_DIR="$HOME/Downloads".
std::optional<fs::path> user_dir(std::string_view key) {
  std::ifstream in(xdg_home("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
    value = value.substr(1, value.size() - 2);
    if (value.starts_with("$HOME")) return home_dir() / fs::path(value.substr(5)).relative_path();
    if (value.starts_with("/")) return fs::path(value);
    return std::nullopt;
  }
  return std::nullopt;
}

Result<fs::path> named_user_dir(std::string_view name, std::string_view key) {
  if (auto d = user_dir(key)) return *d;
  if (name == "desktop") return home_dir() / "Desktop";
  return err(fmt::format("the {} folder is not set for this user", name));
}

fs::path program_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

// A path in its plain form, without a trailing separator except for the root.
std::string plain(const fs::path& p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

}  // namespace

Result<fs::path> base_directory(std::string_view name, std::string_view identifier) {
  const fs::path config = xdg_home("XDG_CONFIG_HOME", ".config");
  const fs::path data = xdg_home("XDG_DATA_HOME", ".local/share");
  const fs::path cache = xdg_home("XDG_CACHE_HOME", ".cache");
  if (name == "home") return home_dir();
  if (name == "config") return config;
  if (name == "data" || name == "localData") return data;
  if (name == "cache") return cache;
  if (name == "font") return data / "fonts";
  if (name == "executable") return home_dir() / ".local/bin";
  if (name == "temp") {
    std::error_code ec;
    fs::path t = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : t;
  }
  if (name == "runtime") {
    if (auto r = env_path("XDG_RUNTIME_DIR"); !r.empty()) return r;
    return err(std::string("the runtime folder is not set for this user"));
  }
  if (name == "resource") {
    if (auto d = program_dir(); !d.empty()) return d;
    return err(std::string("the program's folder could not be read"));
  }
  if (name == "appConfig") return config / fs::path(identifier);
  if (name == "appData") return roaming_app_data_dir();
  if (name == "appLocalData") return local_app_data_dir();
  if (name == "appCache") return cache_dir();
  if (name == "appLog") return logs_dir();
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kUserDirs{{
      {"desktop", "XDG_DESKTOP_DIR"},
      {"document", "XDG_DOCUMENTS_DIR"},
      {"download", "XDG_DOWNLOAD_DIR"},
      {"audio", "XDG_MUSIC_DIR"},
      {"picture", "XDG_PICTURES_DIR"},
      {"public", "XDG_PUBLICSHARE_DIR"},
      {"template", "XDG_TEMPLATES_DIR"},
      {"video", "XDG_VIDEOS_DIR"},
  }};
  for (const auto& [n, key] : kUserDirs)
    if (n == name) return named_user_dir(name, key);
  return err(fmt::format("unknown folder {}", name));
}

// ---- app ----

bool AppPlugin::handle(std::string_view command, Invoke& invoke) {
  const AppContext& context = invoke.message.app->context();
  if (command == "version") {
    invoke.resolver.resolve_json(to_json(context.config.version));
  } else if (command == "name") {
    invoke.resolver.resolve_json(to_json(context.package.name));
  } else if (command == "identifier") {
    invoke.resolver.resolve_json(to_json(context.config.identifier));
  } else if (command == "framework_version") {
    invoke.resolver.resolve_json(to_json(kFrameworkVersion));
  } else if (command == "bundle_type") {
    // Nothing records how the program file was packaged.
    invoke.resolver.resolve_json("null");
  } else if (command == "register_listener" || command == "remove_listener") {
    // The events these listen for (a phone's back button and the like) never
    // happen on a desktop; the listener stays silent.
    invoke.resolver.resolve_json("null");
  } else {
    return false;
  }
  return true;
}

// ---- path ----

bool PathPlugin::handle(std::string_view command, Invoke& invoke) {
  CallArgs args(invoke);
  if (command == "join" || command == "resolve") {
    std::vector<std::string> parts;
    if (!required(invoke, args, "paths", parts)) return true;
    fs::path out;
    if (command == "resolve") {
      std::error_code ec;
      out = fs::current_path(ec);
      if (ec) {
        invoke.resolver.reject(fmt::format("the current folder could not be read: {}", ec.message()));
        return true;
      }
    }
    for (const auto& p : parts) out /= p;
    invoke.resolver.resolve_json(to_json(plain(out)));
    return true;
  }
  if (command == "resolve_directory") {
    std::string directory;
    if (!required(invoke, args, "directory", directory)) return true;
    auto path = args.optional<std::string>("path");
    if (!path) {
      invoke.resolver.reject(path.error());
      return true;
    }
    auto base = base_directory(directory, invoke.message.app->config().identifier);
    if (!base) {
      invoke.resolver.reject(base.error());
      return true;
    }
    fs::path out = *base;
    if (*path && !(*path)->empty()) {
      if (fs::path(**path).is_absolute()) {
        invoke.resolver.reject(fmt::format("path {} must be relative to the folder", **path));
        return true;
      }
      out /= **path;
    }
    invoke.resolver.resolve_json(to_json(plain(out)));
    return true;
  }
  static constexpr std::array<std::string_view, 5> kOnePath{"basename", "dirname", "extname", "is_absolute",
                                                            "normalize"};
  if (!one_of(command, kOnePath)) return false;
  std::string text;
  if (!required(invoke, args, "path", text)) return true;
  const fs::path p(text);
  if (command == "is_absolute") {
    invoke.resolver.resolve_json(to_json(p.is_absolute()));
  } else if (command == "normalize") {
    invoke.resolver.resolve_json(to_json(text.empty() ? std::string(".") : plain(p)));
  } else if (command == "dirname") {
    fs::path parent = fs::path(plain(p)).parent_path();
    if (parent.empty() || plain(p) == "/") {
      invoke.resolver.reject(fmt::format("path {} has no parent folder", text));
      return true;
    }
    invoke.resolver.resolve_json(to_json(parent.string()));
  } else {
    const fs::path name = fs::path(plain(p)).filename();
    if (command == "extname") {
      std::string ext = name.extension().string();
      if (ext.size() < 2) {
        invoke.resolver.reject(fmt::format("path {} has no extension", text));
        return true;
      }
      invoke.resolver.resolve_json(to_json(ext.substr(1)));
      return true;
    }
    if (name.empty() || name == "." || name == ".." || name == "/") {
      invoke.resolver.reject(fmt::format("path {} has no file name", text));
      return true;
    }
    std::string base = name.string();
    auto ext = args.optional<std::string>("ext");
    if (!ext) {
      invoke.resolver.reject(ext.error());
      return true;
    }
    if (*ext && !(*ext)->empty() && base.size() > (*ext)->size() && base.ends_with(**ext))
      base.resize(base.size() - (*ext)->size());
    invoke.resolver.resolve_json(to_json(base));
  }
  return true;
}

// ---- resources and images ----

std::uint32_t ResourceTable::add(std::shared_ptr<const Image> image) {
  std::lock_guard lock(mutex_);
  std::uint32_t rid = next_++;
  images_.emplace(rid, std::move(image));
  return rid;
}

std::shared_ptr<const ResourceTable::Image> ResourceTable::image(std::uint32_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = images_.find(rid);
  return it == images_.end() ? nullptr : it->second;
}

bool ResourceTable::close(std::uint32_t rid) {
  std::lock_guard lock(mutex_);
  return images_.erase(rid) > 0;
}

namespace {

std::string invalid_rid(std::uint32_t rid) { return fmt::format("resource id {} is invalid", rid); }

}  // namespace

bool ResourcesPlugin::handle(std::string_view command, Invoke& invoke) {
  if (command != "close") return false;
  CallArgs args(invoke);
  std::uint32_t rid = 0;
  if (!required(invoke, args, "rid", rid)) return true;
  if (!table_->close(rid))
    invoke.resolver.reject(invalid_rid(rid));
  else
    invoke.resolver.resolve_json("null");
  return true;
}

bool ImagePlugin::handle(std::string_view command, Invoke& invoke) {
  CallArgs args(invoke);
  if (command == "from_bytes" || command == "from_path") {
    invoke.resolver.reject("image files cannot be read here: this program decodes no image formats natively");
    return true;
  }
  if (command == "new") {
    std::vector<std::uint32_t> bytes;
    std::uint32_t width = 0, height = 0;
    if (!required(invoke, args, "rgba", bytes) || !required(invoke, args, "width", width) ||
        !required(invoke, args, "height", height))
      return true;
    const std::uint64_t need = std::uint64_t{width} * height * 4;
    if (bytes.size() != need) {
      invoke.resolver.reject(
          fmt::format("the RGBA data holds {} bytes where {} x {} pixels need {}", bytes.size(), width, height, need));
      return true;
    }
    auto image = std::make_shared<ResourceTable::Image>();
    image->width = width;
    image->height = height;
    image->rgba.reserve(bytes.size());
    for (auto b : bytes) {
      if (b > 255) {
        invoke.resolver.reject(args.invalid("rgba", fmt::format("invalid value: integer `{}`, expected u8", b)));
        return true;
      }
      image->rgba.push_back(static_cast<std::uint8_t>(b));
    }
    invoke.resolver.resolve_json(to_json(table_->add(std::move(image))));
    return true;
  }
  if (command != "rgba" && command != "size") return false;
  std::uint32_t rid = 0;
  if (!required(invoke, args, "rid", rid)) return true;
  auto image = table_->image(rid);
  if (!image) {
    invoke.resolver.reject(invalid_rid(rid));
    return true;
  }
  if (command == "size") {
    invoke.resolver.resolve_json(fmt::format(R"({{"width":{},"height":{}}})", image->width, image->height));
    return true;
  }
  std::string out = "[";
  out.reserve(image->rgba.size() * 4 + 2);
  for (std::size_t i = 0; i < image->rgba.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(image->rgba[i]);
  }
  invoke.resolver.resolve_json(out + "]");
  return true;
}

// ---- webviews ----

bool WebviewPlugin::handle(std::string_view command, Invoke& invoke) {
  Backend& backend = invoke.message.app->backend();
  if (command == "get_all_webviews") {
    std::string out = "[";
    for (const auto& label : backend.webview_labels()) {
      if (out.size() > 1) out += ',';
      out += fmt::format(R"({{"label":{},"windowLabel":{}}})", to_json(label),
                         backend.has_window(label) ? to_json(label) : std::string("null"));
    }
    invoke.resolver.resolve_json(out + "]");
    return true;
  }
  if (command == "internal_toggle_devtools") {
    invoke.resolver.reject("the developer tools are not available in this build");
    return true;
  }
  if (command != "webview_position" && command != "webview_size") return false;
  CallArgs args(invoke);
  auto label = args.optional<std::string>("label");
  if (!label) {
    invoke.resolver.reject(label.error());
    return true;
  }
  const std::string target = label->value_or(invoke.message.caller.webview_label);
  // A window's own webview fills its client area; the webviews placed
  // inside a window report no geometry back.
  if (!backend.has_window(target)) {
    invoke.resolver.reject(backend.has_webview(target)
                               ? fmt::format("the geometry of web view {} is not available", target)
                               : fmt::format("web view {} not found", target));
    return true;
  }
  if (command == "webview_position") {
    invoke.resolver.resolve_json(R"({"x":0,"y":0})");
    return true;
  }
  auto size = backend.inner_size(target);
  if (!size) {
    invoke.resolver.reject(size.error());
    return true;
  }
  invoke.resolver.resolve_json(fmt::format(R"({{"width":{},"height":{}}})", size->width, size->height));
  return true;
}

// ---- menus and tray ----

bool MenuPlugin::handle(std::string_view command, Invoke& invoke) {
  if (!one_of(command, kMenuCommands)) return false;
  invoke.resolver.reject("menus are not available: this program builds no menu");
  return true;
}

bool TrayPlugin::handle(std::string_view command, Invoke& invoke) {
  if (!one_of(command, kTrayCommands)) return false;
  invoke.resolver.reject("the tray is not available: this program has no tray icon");
  return true;
}

std::vector<std::unique_ptr<Plugin>> builtin_plugins() {
  auto resources = std::make_shared<ResourceTable>();
  std::vector<std::unique_ptr<Plugin>> out;
  out.push_back(std::make_unique<PathPlugin>());
  out.push_back(std::make_unique<WebviewPlugin>());
  out.push_back(std::make_unique<AppPlugin>());
  out.push_back(std::make_unique<ImagePlugin>(resources));
  out.push_back(std::make_unique<ResourcesPlugin>(resources));
  out.push_back(std::make_unique<MenuPlugin>());
  out.push_back(std::make_unique<TrayPlugin>());
  return out;
}

}  // namespace pq::fw
