#pragma once
// A read-only view of a Windows registry. On Linux the only registry there is
// lives in a Wine prefix ("system.reg" for HKEY_LOCAL_MACHINE, "user.reg" for
// HKEY_CURRENT_USER), so the view is an in-memory tree loaded from that text;
// tests load the same tree from "REGEDIT4" or version-5 export text.
//
//   auto reg = MemoryRegistry::from_export_text(text);
//   if (auto key = reg->open(RegistryRoot::LocalMachine, "SOFTWARE\\GOG.com\\Games",
//                            RegistryBitness::View32))
//     for (const auto& id : key->subkey_names())
//       if (auto game = key->open(id)) auto title = game->text("gameName");
//
// Key and value names are matched ignoring ASCII case; subkeys and values are
// listed in the order in which the file first names them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace pq::platform {

enum class RegistryRoot { LocalMachine, CurrentUser };

// View64 is the native view; View32 is what a 32-bit program sees: under
// HKEY_LOCAL_MACHINE, "Software" becomes "Software\Wow6432Node" (on a 64-bit
// registry only). HKEY_CURRENT_USER\Software is shared by both views.
enum class RegistryBitness { View64, View32 };

// The registry's value types (the numbers are the system's own).
namespace reg_type {
inline constexpr std::uint32_t none = 0;
inline constexpr std::uint32_t sz = 1;
inline constexpr std::uint32_t expand_sz = 2;
inline constexpr std::uint32_t binary = 3;
inline constexpr std::uint32_t dword = 4;
inline constexpr std::uint32_t multi_sz = 7;
inline constexpr std::uint32_t qword = 11;
}  // namespace reg_type

// The bytes of a value. Those of a loaded value live as long as the registry
// they came from (any key open on it keeps it alive); those of a value made by
// hand belong to whoever made it.
struct RegistryBytes : std::span<const std::uint8_t> {
  using std::span<const std::uint8_t>::span;
  using const_iterator = iterator;

  std::vector<std::uint8_t> to_vector() const { return {begin(), end()}; }
  friend bool operator==(RegistryBytes a, RegistryBytes b) { return std::ranges::equal(a, b); }
};

struct RegistryValue {
  std::string_view name;  // "" for the default value
  std::uint32_t type = reg_type::none;
  RegistryBytes data;  // as stored; text is UTF-16LE
};

// Text of REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ data: UTF-16LE decoded with
// unpaired surrogates replaced by U+FFFD, trailing NULs removed, the NUL
// separators of REG_MULTI_SZ turned into line feeds. Nothing is expanded.
// None for any other type.
std::optional<std::string> registry_text(const RegistryValue& value);

namespace detail {
struct RegistryNode;
struct RegistryStore;
}  // namespace detail

// An open key. It keeps the registry it came from alive; dropping it closes it.
// Loading more text into that registry may move its values: read them again
// from the key afterwards.
class RegistryKey {
 public:
  std::string_view name() const;
  std::vector<std::string> subkey_names() const;
  std::span<const RegistryValue> values() const;
  // A subkey by a relative path ("a\b"); stays in this key's view.
  std::optional<RegistryKey> open(std::string_view relative_path) const;

  const RegistryValue* value(std::string_view name) const;
  std::optional<std::string> text(std::string_view name) const;
  std::optional<std::uint32_t> dword(std::string_view name) const;
  std::optional<std::uint64_t> qword(std::string_view name) const;
  std::optional<std::vector<std::uint8_t>> binary(std::string_view name) const;

 private:
  friend class MemoryRegistry;
  RegistryKey(std::shared_ptr<const detail::RegistryStore> store, const detail::RegistryNode* node)
      : store_(std::move(store)), node_(node) {}

  std::shared_ptr<const detail::RegistryStore> store_;
  const detail::RegistryNode* node_;
};

class RegistryView {
 public:
  virtual ~RegistryView() = default;
  // None when the key is missing.
  virtual std::optional<RegistryKey> open(RegistryRoot root, std::string_view path,
                                          RegistryBitness bitness = RegistryBitness::View64) const = 0;
};

// Files larger than this are not read.
inline constexpr std::size_t registry_file_cap = 256u << 20;

// The registry tree in memory: the Linux view (from a Wine prefix) and the
// test view (from export text) alike. A load finds the keys and keeps the
// text; a key's values are read from it the first time they are asked for,
// by whichever thread asks (keys may be read on several threads at once).
class MemoryRegistry : public RegistryView {
 public:
  MemoryRegistry();
  ~MemoryRegistry() override;

  // An empty registry: every key is missing.
  static std::shared_ptr<MemoryRegistry> empty();
  // Export text ("REGEDIT4" or "Windows Registry Editor Version 5.00"), whose
  // key names start with HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER.
  static std::shared_ptr<MemoryRegistry> from_export_text(std::string_view text);

  // Adds the keys of one text in Wine's format ("WINE REGISTRY Version 2"),
  // whose key names are relative to `root`, or in export format. Malformed
  // lines are skipped. UTF-16LE text (with its byte-order mark) is accepted.
  void load_text(std::string_view text, RegistryRoot root);
  // The same from a file. Fails when it cannot be read or is over `cap`.
  Status load_file(const std::filesystem::path& file, RegistryRoot root, std::size_t cap = registry_file_cap);

  // The same, the text read in ranges cut near the offsets `cut_near` (each
  // moved on to the first line after it where a key starts and that no byte
  // list running on over lines takes in), each range on a thread of its own;
  // the tree is the one a single range gives. The loads above cut a large
  // text by its size. Gives how many ranges were read; UTF-16 text is read
  // as one.
  std::size_t load_text_in_ranges(std::string_view text, RegistryRoot root, std::span<const std::size_t> cut_near);
  Result<std::size_t> load_file_in_ranges(const std::filesystem::path& file, RegistryRoot root,
                                          std::span<const std::size_t> cut_near, std::size_t cap = registry_file_cap);

  // Whether the registry is 32-bit only ("#arch=win32"): then View32 is the
  // native view.
  bool is_32_bit_only() const;

  std::optional<RegistryKey> open(RegistryRoot root, std::string_view path,
                                  RegistryBitness bitness = RegistryBitness::View64) const override;

 private:
  std::shared_ptr<detail::RegistryStore> store_;
};

}  // namespace pq::platform
