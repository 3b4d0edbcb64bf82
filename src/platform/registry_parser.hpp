#pragma once
// The registry export text's parser, inside the platform library only: it
// reads a text's lines (registry_lines.hpp) into a store
// (registry_store.hpp), its keys at a load and a key's values when first
// asked for. The text's escapes and quoted strings and the parser's steps
// are in registry_parser.cpp.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry_lines.hpp"
#include "platform/registry_store.hpp"

namespace pq::platform::detail {

// UTF-16 code units as UTF-8, an unpaired surrogate as U+FFFD.
void append_utf16_as_utf8(std::string& out, const std::u16string& units);

// A text is read in two passes: a load finds its keys and where each key's
// values are (`keys`); a key's values are read from there when they are first
// asked for (`values`).
enum class Pass { keys, values };

struct Parser {
  detail::RegistryStore& store;
  RegistryRoot file_root;
  Format format = Format::Unknown;
  bool arch32 = false;
  Pass pass = Pass::keys;
  // The keys pass: where the lines after the open key's line start, and
  // whether a value line came since.
  const char* body = nullptr;
  bool body_values = false;
  // A key line's path, copied out of the line, each component with its
  // folded hash and path key.
  struct Component {
    std::string_view name;
    std::uint32_t hash;
    std::uint64_t key;
  };
  struct KeyPath {
    RegistryNode* base = nullptr;
    std::string text;
    // The components, the first `count` of `parts` (which only grows, so
    // that adding one is a store, not a call).
    std::vector<Component> parts;
    std::size_t count = 0;
    [[gnu::always_inline]] void push(const Component& c) {
      if (count == parts.size()) [[unlikely]]
        parts.resize(2 * count + 8);
      parts[count++] = c;
    }
    // The name as written, in the text the store keeps, when `raw` (its
    // components are in it; plain_key_name); else the components are in
    // `text`.
    std::string_view raw_text;
    bool raw = false;
    // The first `same` components are those of the path `same_as` (the key
    // line before) byte for byte, separators and all: the same keys, which
    // that line's nodes give without a lookup.
    std::size_t same = 0;
    const KeyPath* same_as = nullptr;
  };
  // A key is found or made only when the next key line comes (or the text
  // ends): the subkey table's slots on its path are on their way from memory
  // meanwhile, while its values are read into `pending`'s. Two paths take
  // turns; `open` is the one whose values are being read, -1 when none is
  // (a malformed key line or a deletion: its values are skipped).
  KeyPath paths[2];
  int open = -1;
  RegistryNode pending;
  // The values of the key read before: keys of a kind have their values in
  // the same order, whose names are shared.
  const RegistryValue* last_values = nullptr;
  std::uint32_t last_count = 0;
  // The names of the first values of the key before, each as its line
  // wrote it with its closing quote, where that is all plain (no escapes,
  // ASCII only) and fits in sixteen bytes: a line that starts with the same
  // bytes is named alike, which one comparison finds. A value of `pending`
  // writes its own over the one it was compared with.
  static constexpr std::uint32_t names_like_count = 64;
  struct NameLike {
    char text[16];
    std::uint32_t size = 0;  // with the quote; none when 0
  };
  NameLike names_like[names_like_count];
  // Whether every value of `pending` so far took the name of the value of
  // the key before at its place.
  bool named_like_last = true;
  Utf16Buffer scratch;
  std::string name_buffer;
  // The nodes of the last key: keys mostly follow their siblings.
  RegistryNode* chain_root = nullptr;
  std::vector<RegistryNode*> chain;  // its first `chain_size`
  std::size_t chain_size = 0;
  const KeyPath* chained = nullptr;  // the path `chain` was found for

  // Starts a path from `base`, named after `before`; `add` then gives it its
  // components one by one, starting to fetch their table slots.
  void start_path(KeyPath& path, RegistryNode* base, const KeyPath* before);
  [[gnu::always_inline]] void add(KeyPath& path, std::string_view c) {
    if (c.empty()) return;
    const std::uint32_t hash = folded_hash(c);
    path_key = child_key(path_key, hash);
    store.index.prefetch(path_key);
    path.push({c, hash, path_key});
  }
  std::uint64_t path_key = 0;

  // `path.text` split at its backslashes.
  void split(KeyPath& path, RegistryNode* base, const KeyPath* before);

  // A key name of Wine's format from [1, close) of its line, read as it
  // stands when its only escapes are the "\\\\" between components (as they
  // mostly are); false when it has others.
  bool plain_key_name(std::string_view line, std::size_t close, KeyPath& path, const KeyPath* before);

  RegistryNode* descend(const KeyPath& path);

  // Finds or makes the open key and gives it where its values are, up to
  // `until`.
  void close_key(const char* until);

  // Gives `node` the values read (as a key named again, onto those it has).
  void give_pending(RegistryNode* node);

  void header(std::string_view line);

  bool read_header(std::string_view line, KeyPath& path, const KeyPath* before);

  // The name of a value line starting with '"'; `i` ends just past its
  // closing quote. Plain ASCII names are taken as they stand.
  bool value_name(std::string_view line, std::size_t readable, std::size_t& i, std::string_view& name, bool& plain);

  // Decodes a value line's data straight into the store's bytes; nothing is
  // kept from a line that turns out malformed.
  // `readable`: as for plain_run.
  void value(std::string_view line, std::size_t readable);

  // Whether a value line starts with `name` (a value's name, quoted).
  static bool starts_like(std::string_view line, std::size_t readable, const NameLike& name);
  // Keeps the name of a value just added, `plain` when its line wrote it as
  // it stands.
  static void remember_name(NameLike& into, std::string_view line, std::size_t readable, std::string_view name,
                            bool plain);

  static bool read_hex_bytes(std::string_view s, std::size_t i, std::uint8_t* out, std::size_t& count);

  // The keys pass over `lines`, whose lines stay as long as the store.
  void run(LineSource& lines);

  // The values pass: the values in `lines` (those after a key line, up to the
  // next, as the keys pass found them) onto `node`.
  void read_values_into(LineSource& lines, RegistryNode* node);

  // The keys pass over the lines a byte list runs on over, as the joining in
  // read_lines passes them, without joining them: the list goes on while a
  // line ends in a backslash. False, and nothing passed, where a blank line
  // comes in it, after which only the joined text tells.
  static bool pass_joined(LineSource& lines);

  // The keys pass, just after a key line: the lines up to the next key line
  // are passed over at once where they can mean nothing more to the keys
  // than whether a value line is among them: no other line in them starts
  // with "[" or "#arch", and the last of them that is not blank does not end
  // in a way that could take the key line into a byte list (a backslash, or
  // a blank or carriage return before the line feed). Otherwise, or when the
  // next key line is not in what is read yet, they are read one by one.
  void pass_to_key_line(LineSource& lines);

  // Whether a byte list may run on into the line at `line` from the lines of
  // [from, line), each ending in a line feed: whether the last of them that
  // is not empty (nor a carriage return alone) ends in a backslash, a blank
  // or a carriage return before its line feed and carriage return. Blanks
  // at a line's end may be all of a blank line, which a list runs on over,
  // or a list's line's last: either way the lines are read one by one.
  static bool may_run_on_into(const char* from, const char* line);

  // Whether a line of [from, to) starts with '"' or '@' after its blanks:
  // a value line (the first of a byte list's lines is one, so a line the
  // list runs on over is never the first found).
  static bool has_value_line(const char* from, const char* to);

  void read_lines(LineSource& lines);
};

}  // namespace pq::platform::detail
