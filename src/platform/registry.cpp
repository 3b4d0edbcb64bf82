#include "platform/registry.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "platform/registry_parser.hpp"
#include "platform/registry_store.hpp"
#include "platform/registry_threads.hpp"

namespace pq::platform {

using detail::append_utf16_as_utf8;
using detail::child_key;
using detail::folded_hash;
using detail::load_file_into;
using detail::load_text_into;
using detail::RegistryNode;
using detail::same_bytes;

namespace {

// Splits "a\b\\c" into its non-empty components.
template <class F>
void for_each_component(std::string_view path, F&& f) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) f(path.substr(start, end - start));
    start = end + 1;
  }
}

const RegistryNode* walk(const detail::RegistryStore& store, const RegistryNode* node, std::string_view path) {
  for_each_component(path, [&](std::string_view c) {
    if (node) node = store.find(node, c);
  });
  return node;
}

}  // namespace

namespace detail {

void RegistryStore::read_values(const RegistryNode* node) const {
  std::lock_guard lock(reading);
  if (!node->unread.load(std::memory_order_relaxed)) return;  // read meanwhile
  // The tree's values are read under the lock, into its own blocks; the
  // store was made to be changed, its keys' readers see it as it stands.
  auto& self = const_cast<RegistryStore&>(*this);
  auto* key = const_cast<RegistryNode*>(node);
  Parser parser{self, RegistryRoot::LocalMachine};
  if (key->unread_text) {
    parser.format = static_cast<Format>(key->unread_format);
    LineSource lines(std::string_view(key->unread_text, key->unread_size));
    parser.read_values_into(lines, key);
  }
  for (const UnreadValues* u = key->unread_more; u; u = u->next) {
    parser.format = static_cast<Format>(u->format);
    LineSource lines(std::string_view(u->text, u->size));
    parser.read_values_into(lines, key);
  }
  key->unread_text = nullptr;
  key->unread_more = nullptr;
  key->unread.store(false, std::memory_order_release);
}

}  // namespace detail

std::optional<std::string> registry_text(const RegistryValue& value) {
  if (value.type != reg_type::sz && value.type != reg_type::expand_sz && value.type != reg_type::multi_sz)
    return std::nullopt;
  std::u16string units;
  units.reserve(value.data.size() / 2);
  for (std::size_t i = 0; i + 1 < value.data.size(); i += 2)
    units.push_back(static_cast<char16_t>(value.data[i] | (value.data[i + 1] << 8)));
  while (!units.empty() && units.back() == 0) units.pop_back();
  std::string out;
  out.reserve(units.size());
  append_utf16_as_utf8(out, units);
  if (value.type == reg_type::multi_sz)
    for (auto& c : out)
      if (c == '\0') c = '\n';
  return out;
}

std::string_view RegistryKey::name() const { return node_->name; }

std::vector<std::string> RegistryKey::subkey_names() const {
  std::vector<std::string> names;
  names.reserve(node_->child_count);
  for (const RegistryNode* c = node_->first_child; c; c = c->next_sibling) names.emplace_back(c->name);
  return names;
}

std::span<const RegistryValue> RegistryKey::values() const { return store_->values_of(node_); }

std::optional<RegistryKey> RegistryKey::open(std::string_view relative_path) const {
  const RegistryNode* node = walk(*store_, node_, relative_path);
  if (!node) return std::nullopt;
  return RegistryKey(store_, node);
}

const RegistryValue* RegistryKey::value(std::string_view name) const { return store_->value(node_, name); }

std::optional<std::string> RegistryKey::text(std::string_view name) const {
  const RegistryValue* v = value(name);
  return v ? registry_text(*v) : std::nullopt;
}

std::optional<std::uint32_t> RegistryKey::dword(std::string_view name) const {
  const RegistryValue* v = value(name);
  if (!v || v->type != reg_type::dword || v->data.size() != 4) return std::nullopt;
  return v->data[0] | (v->data[1] << 8) | (v->data[2] << 16) | (std::uint32_t{v->data[3]} << 24);
}

std::optional<std::uint64_t> RegistryKey::qword(std::string_view name) const {
  const RegistryValue* v = value(name);
  if (!v || v->type != reg_type::qword || v->data.size() != 8) return std::nullopt;
  std::uint64_t q = 0;
  for (int k = 7; k >= 0; --k) q = (q << 8) | v->data[k];
  return q;
}

std::optional<std::vector<std::uint8_t>> RegistryKey::binary(std::string_view name) const {
  const RegistryValue* v = value(name);
  if (!v || v->type != reg_type::binary) return std::nullopt;
  return v->data.to_vector();
}

MemoryRegistry::MemoryRegistry() : store_(std::make_shared<detail::RegistryStore>()) {}
MemoryRegistry::~MemoryRegistry() = default;

std::shared_ptr<MemoryRegistry> MemoryRegistry::empty() { return std::make_shared<MemoryRegistry>(); }

std::shared_ptr<MemoryRegistry> MemoryRegistry::from_export_text(std::string_view text) {
  auto reg = empty();
  reg->load_text(text, RegistryRoot::LocalMachine);
  return reg;
}

void MemoryRegistry::load_text(std::string_view text, RegistryRoot root) {
  load_text_into(*store_, text, root, nullptr);
}

Status MemoryRegistry::load_file(const std::filesystem::path& file, RegistryRoot root, std::size_t cap) {
  PQ_TRY_STATUS(load_file_into(*store_, file, root, cap, nullptr));
  return {};
}

std::size_t MemoryRegistry::load_text_in_ranges(std::string_view text, RegistryRoot root,
                                                std::span<const std::size_t> cut_near) {
  return load_text_into(*store_, text, root, &cut_near);
}

Result<std::size_t> MemoryRegistry::load_file_in_ranges(const std::filesystem::path& file, RegistryRoot root,
                                                        std::span<const std::size_t> cut_near, std::size_t cap) {
  return load_file_into(*store_, file, root, cap, &cut_near);
}

bool MemoryRegistry::is_32_bit_only() const { return store_->arch32; }

std::optional<RegistryKey> MemoryRegistry::open(RegistryRoot root, std::string_view path,
                                                RegistryBitness bitness) const {
  const RegistryNode* node = &store_->roots[static_cast<int>(root)];
  std::size_t index = 0;
  const bool redirect = bitness == RegistryBitness::View32 && root == RegistryRoot::LocalMachine && !store_->arch32;
  bool failed = false;
  for_each_component(path, [&](std::string_view c) {
    if (failed) return;
    node = store_->find(node, c);
    if (node && redirect && index == 0 && equals_ignore_ascii_case(c, "Software"))
      node = store_->find(node, "Wow6432Node");
    if (!node) failed = true;
    ++index;
  });
  if (failed) return std::nullopt;
  return RegistryKey(store_, node);
}

}  // namespace pq::platform
