#pragma once
// Key-value store files: one JSON object per file, saved 100 ms after the
// last change (changes in between are saved together), written atomically.
// A file that cannot be read is moved aside, logged, and the store starts
// empty; it is never overwritten in place.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/payload.hpp"
#include "runtime/runtime.hpp"

namespace pq::fw {

class Store : public std::enable_shared_from_this<Store> {
 public:
  static constexpr std::chrono::milliseconds kSaveDelay{100};

  // Loads the file (absent: empty store). Saves run as tasks on `runtime`.
  static std::shared_ptr<Store> open(std::filesystem::path path, rt::Runtime& runtime);
  ~Store();  // saves a change that is still waiting

  std::optional<JsonValue> get(std::string_view key) const;
  void set(std::string key, JsonValue value);
  bool remove(std::string_view key);
  void clear();
  std::vector<std::pair<std::string, JsonValue>> entries() const;
  const std::filesystem::path& path() const { return path_; }

  // Writes the file now.
  Status save();

 private:
  Store(std::filesystem::path path, rt::Runtime& runtime) : path_(std::move(path)), runtime_(runtime) {}
  void load();
  void changed();
  static rt::Task<void> save_later(std::weak_ptr<Store> weak);
  // Writes the values out; with `only_if_dirty`, only when a change is not on
  // disk yet.
  Status write_out(bool only_if_dirty);

  std::filesystem::path path_;
  rt::Runtime& runtime_;
  mutable std::mutex mutex_;
  // Held from taking the text to the end of its write, so that writes land in
  // the order their texts were taken and an older text never lands last.
  std::mutex write_mutex_;
  JsonObject data_;
  bool dirty_ = false;
  bool save_scheduled_ = false;
};

// The "store" plug-in: the native side opens its files through it. Pages
// have no access to it.
class StorePlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "store";
  std::string_view name() const override { return kName; }
  void start(App& app) override { runtime_ = &app.runtime(); }
  // One store per path; opening it again gives the same store.
  std::shared_ptr<Store> open(const std::filesystem::path& path);

 private:
  rt::Runtime* runtime_ = nullptr;
  std::mutex mutex_;
  std::map<std::filesystem::path, std::weak_ptr<Store>> stores_;
};

// The application's store plug-in, or null when it has none (a test's bare app).
inline StorePlugin* store_plugin(const App& app) { return app.plugin_as<StorePlugin>(StorePlugin::kName); }

}  // namespace pq::fw
