/*
 * Loads and changes the lists of emulator folders, forgotten emulators, chosen programs and ROM
 * folders, each kept under a key of a JSON store file. An `EmulatorFiles` from `files_in` carries
 * the way to open a store and the shared state with the file locks. Loads go through `read_list`,
 * which turns a failure into an empty list; changes go through `update_list`, which holds the
 * file's lock from opening to saving and lets a callback decide whether to write. Changing a
 * chosen program also drops the cached find for its slug, so the next search starts afresh.
 */
#include "emulators/stores.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "emulators/search.hpp"
#include "json/reader.hpp"

PQ_JSON_DEFINE_CODEC(pq::emulators::EmulatorRoot);
PQ_JSON_DEFINE_CODEC(pq::emulators::ForgottenEmulator);
PQ_JSON_DEFINE_CODEC(pq::emulators::EmulatorExecutable);
PQ_JSON_DEFINE_CODEC(pq::emulators::RomFolder);
PQ_BINDINGS_DEFINE_SHAPE(pq::emulators::EmulatorRoot);
PQ_BINDINGS_DEFINE_SHAPE(pq::emulators::ForgottenEmulator);
PQ_BINDINGS_DEFINE_SHAPE(pq::emulators::EmulatorExecutable);
PQ_BINDINGS_DEFINE_SHAPE(pq::emulators::RomFolder);

namespace pq::emulators {

namespace fs = std::filesystem;

// Defined here, like the destructor, because the header only forward-declares `ExecutableCache`,
// and creating or deleting it through the `unique_ptr` needs the complete type from search.hpp.
EmulatorState::EmulatorState(fw::StorePlugin* plugin)
    : plugin_(plugin), executables_(std::make_unique<ExecutableCache>()) {}
EmulatorState::~EmulatorState() = default;

// Makes the file's mutex on first request. `locks_mutex_` guards only the map and is released on
// return; the reference stays good because each mutex is its own allocation and no entry is
// erased.
std::mutex& EmulatorState::file_lock(std::string_view file) {
  std::lock_guard lock(locks_mutex_);
  auto at = locks_.find(file);
  if (at == locks_.end()) at = locks_.emplace(std::string(file), std::make_unique<std::mutex>()).first;
  return *at->second;
}

EmulatorFiles files_in(fw::StorePlugin& plugin, fs::path folder, std::shared_ptr<EmulatorState> state) {
  EmulatorFiles files;
  files.state = std::move(state);
  // `plugin` is captured by reference, so it must outlive the returned `EmulatorFiles` and its
  // copies; the folder is moved into the callback. Nothing is opened until the callback is called.
  files.open = [&plugin, folder = std::move(folder)](std::string_view file) -> Result<std::shared_ptr<fw::Store>> {
    // A relative folder would depend on the process's working directory, so it is refused just
    // like an empty one.
    if (folder.empty() || !folder.is_absolute()) return err("the application-data folder cannot be resolved");
    auto store = plugin.open(folder / std::string(file));
    if (!store) return err("the store could not be set up");
    return store;
  };
  return files;
}

namespace {

// Format strings picked at run time, hence `fmt::runtime` at their use; each takes one argument,
// the reason.
struct Texts {
  std::string_view open;
  std::string_view serialize;
  std::string_view save;
};
constexpr Texts kRootsTexts{"Failed to open the emulator folders: {}", "Failed to serialize the emulator folders: {}",
                            "Failed to save the emulator folders: {}"};
constexpr Texts kForgottenTexts{"Failed to open the emulator folders: {}",
                                "Failed to serialize the forgotten emulators: {}",
                                "Failed to save the forgotten emulators: {}"};
constexpr Texts kSettingsTexts{"Failed to open the emulator settings: {}",
                               "Failed to serialize the emulator settings: {}",
                               "Failed to save the emulator settings: {}"};

// A list as read: the entries, and whether the stored value failed to decode.
template <class T>
struct Listed {
  std::vector<T> items;
  bool undecodable = false;
  std::string error;
};

template <class T>
Listed<T> decode_list(const std::optional<json::Value>& value) {
  Listed<T> out;
  // A missing key is an ordinary empty list, not an undecodable one, so a first write sets nothing
  // aside.
  if (!value) return out;
  auto decoded = json::from_value<std::vector<T>>(*value);
  if (decoded.ok()) {
    out.items = std::move(decoded).value();
  } else {
    out.undecodable = true;
    out.error = decoded.error();
  }
  return out;
}

template <class T>
Listed<T> read_list(const EmulatorFiles& files, std::string_view file, std::string_view key) {
  // Calling an empty `std::function` would throw, so a missing opener is checked first.
  if (!files.open) return {};
  auto store = files.open(file);
  if (!store.ok() || !*store) return {};
  return decode_list<T>((*store)->get(key));
}

// Null without a state, in which case `update_list` runs unlocked. The mutex belongs to the state,
// which must outlive its use.
std::mutex* lock_of(const EmulatorFiles& files, std::string_view file) {
  return files.state ? &files.state->file_lock(file) : nullptr;
}

// Load, change, write back under the file's lock. `change` answers whether
// it changed anything; nothing changed writes nothing.
template <class T>
Status update_list(const EmulatorFiles& files, std::string_view file, std::string_view key, const Texts& texts,
                   const std::function<bool(std::vector<T>&)>& change) {
  // Owns nothing until a mutex is found, then holds it until the function returns, `change`
  // included. `change` must therefore not update the same file: "roots" and "forgotten" share one
  // file, so updating one from the other's callback would deadlock.
  std::unique_lock<std::mutex> lock;
  if (auto* m = lock_of(files, file)) lock = std::unique_lock(*m);
  if (!files.open) return err(fmt::format(fmt::runtime(texts.open), "no store"));
  auto opened = files.open(file);
  if (!opened.ok()) return err(fmt::format(fmt::runtime(texts.open), opened.error()));
  auto& store = *opened;
  // Read again under the lock, so `change` works on the latest list. If decoding failed, it gets
  // an empty one.
  auto listed = decode_list<T>(store->get(key));
  // This also leaves an undecodable list alone: removing an entry from it finds nothing, answers
  // false, and the stored value stays as it was.
  if (!change(listed.items)) return Status{};
  if (listed.undecodable) {
    // What did not decode would be gone after this write: keep the file
    // beside itself first.
    auto aside = set_file_aside(store->path(), AsideMode::Copy);
    const std::string kept = aside.ok() ? path_text(*aside) : fmt::format("(could not keep it: {})", aside.error());
    log::error(kLogTarget, "[emulators] \"{}\" of {} could not be read and is rewritten; kept as {}: {}", key, file,
               kept, listed.error);
  }
  json::Value value = json::build_value(listed.items);
  store->set(std::string(key), std::move(value));
  if (auto saved = store->save(); !saved.ok()) return err(fmt::format(fmt::runtime(texts.save), saved.error()));
  return Status{};
}

}  // namespace

// Returns the items alone, so a caller cannot tell a damaged list from an empty one.
std::vector<EmulatorRoot> load_emulator_roots(const EmulatorFiles& files) {
  return read_list<EmulatorRoot>(files, kRootsFile, "roots").items;
}
std::vector<ForgottenEmulator> load_forgotten_emulators(const EmulatorFiles& files) {
  return read_list<ForgottenEmulator>(files, kRootsFile, "forgotten").items;
}
std::vector<EmulatorExecutable> load_emulator_executables(const EmulatorFiles& files) {
  return read_list<EmulatorExecutable>(files, kExecutablesFile, "executables").items;
}
std::vector<RomFolder> load_rom_folders(const EmulatorFiles& files) {
  return read_list<RomFolder>(files, kRomsFile, "folders").items;
}

std::vector<ForgottenEmulator> load_forgotten_emulators_in(const fs::path& folder) {
  auto text = read_file(folder / std::string(kRootsFile));
  if (!text.ok()) return {};
  auto parsed = json::parse(*text);
  if (!parsed.ok() || !parsed->is_object()) return {};
  const json::Value* value = parsed->find("forgotten");
  if (!value) return {};
  return decode_list<ForgottenEmulator>(*value).items;
}

Status update_emulator_roots(const EmulatorFiles& files,
                             const std::function<bool(std::vector<EmulatorRoot>&)>& change) {
  return update_list<EmulatorRoot>(files, kRootsFile, "roots", kRootsTexts, change);
}
Status update_forgotten_emulators(const EmulatorFiles& files,
                                  const std::function<bool(std::vector<ForgottenEmulator>&)>& change) {
  return update_list<ForgottenEmulator>(files, kRootsFile, "forgotten", kForgottenTexts, change);
}
// Replaces the whole list and always writes, even when nothing differs. To build on the current
// entries, use `update_emulator_roots`, whose callback sees them under the lock.
Status save_emulator_roots(const EmulatorFiles& files, const std::vector<EmulatorRoot>& roots) {
  return update_emulator_roots(files, [&](std::vector<EmulatorRoot>& list) {
    list = roots;
    return true;
  });
}
Status save_forgotten_emulators(const EmulatorFiles& files, const std::vector<ForgottenEmulator>& forgotten) {
  return update_forgotten_emulators(files, [&](std::vector<ForgottenEmulator>& list) {
    list = forgotten;
    return true;
  });
}

Result<EmulatorExecutable> set_emulator_executable(const EmulatorFiles& files, std::string_view slug,
                                                   std::string path) {
  EmulatorExecutable chosen{std::string(slug), std::move(path)};
  auto st = update_list<EmulatorExecutable>(files, kExecutablesFile, "executables", kSettingsTexts,
                                            [&](std::vector<EmulatorExecutable>& list) {
                                              // Erasing before appending keeps one entry per slug.
                                              // With a=/x, b=/y, choosing /z for a leaves b=/y,
                                              // a=/z.
                                              std::erase_if(list, [&](const auto& e) { return e.slug == slug; });
                                              list.push_back(chosen);
                                              return true;
                                            });
  if (!st.ok()) return err(st.error());
  // Reached only after a successful save, with the file lock already released, so a search that
  // follows can see the new choice.
  invalidate_emulator_cache(files, slug);
  return chosen;
}

Status remove_emulator_executable(const EmulatorFiles& files, std::string_view slug) {
  invalidate_emulator_cache(files, slug);
  return update_list<EmulatorExecutable>(
      files, kExecutablesFile, "executables", kSettingsTexts, [&](std::vector<EmulatorExecutable>& list) {
        // Having no entry for the slug is a success that writes nothing.
        return std::erase_if(list, [&](const auto& e) { return e.slug == slug; }) > 0;
      });
}

Result<RomFolder> add_rom_folder_entry(const EmulatorFiles& files, std::optional<std::string> slug, std::string path) {
  RomFolder folder{std::move(slug), std::move(path)};
  auto st = update_list<RomFolder>(files, kRomsFile, "folders", kSettingsTexts, [&](std::vector<RomFolder>& list) {
    // Slug and path must both match, as text. /roms for one emulator and /roms shared by all are
    // two entries, as are /roms and /roms/. A duplicate is not written again, yet the folder is
    // still returned as a success.
    if (std::find(list.begin(), list.end(), folder) != list.end()) return false;
    list.push_back(folder);
    return true;
  });
  if (!st.ok()) return err(st.error());
  return folder;
}

Status remove_rom_folder_entry(const EmulatorFiles& files, const std::optional<std::string>& slug,
                               std::string_view path) {
  return update_list<RomFolder>(files, kRomsFile, "folders", kSettingsTexts, [&](std::vector<RomFolder>& list) {
    // An absent slug equals only another absent slug, so removing a shared folder leaves an
    // emulator's own entry for the same path in place.
    return std::erase_if(list, [&](const RomFolder& f) { return f.slug == slug && f.path == path; }) > 0;
  });
}

}  // namespace pq::emulators
