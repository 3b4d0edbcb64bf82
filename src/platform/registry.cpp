#include "platform/registry.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "core/text.hpp"

namespace pq::platform {

namespace detail {

struct RegistryNode {
  std::string name;
  std::vector<std::unique_ptr<RegistryNode>> children;
  // Built once a key has many subkeys; a few are looked up one by one.
  std::unordered_map<std::string, RegistryNode*> by_folded_name;
  std::vector<RegistryValue> values;

  static constexpr std::size_t index_from = 16;

  static void fold_into(std::string_view s, std::string& out) {
    out.assign(s);
    for (auto& ch : out)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }

  const RegistryNode* find(std::string_view child) const {
    if (children.size() < index_from) {
      for (const auto& c : children)
        if (equals_ignore_ascii_case(c->name, child)) return c.get();
      return nullptr;
    }
    std::string fold;
    fold_into(child, fold);
    auto it = by_folded_name.find(fold);
    return it == by_folded_name.end() ? nullptr : it->second;
  }
  // `fold` is a buffer the caller keeps, so that a lookup allocates nothing.
  RegistryNode* find_or_add(std::string_view child, std::string& fold) {
    if (children.size() < index_from) {
      for (const auto& c : children)
        if (equals_ignore_ascii_case(c->name, child)) return c.get();
    } else {
      fold_into(child, fold);
      auto it = by_folded_name.find(fold);
      if (it != by_folded_name.end()) return it->second;
    }
    auto& made = children.emplace_back(std::make_unique<RegistryNode>());
    made->name = std::string(child);
    if (children.size() == index_from) {
      for (const auto& c : children) {
        fold_into(c->name, fold);
        by_folded_name.emplace(fold, c.get());
      }
    } else if (children.size() > index_from) {
      fold_into(child, fold);
      by_folded_name.emplace(fold, made.get());
    }
    return made.get();
  }
  const RegistryValue* value(std::string_view value_name) const {
    for (const auto& v : values)
      if (equals_ignore_ascii_case(v.name, value_name)) return &v;
    return nullptr;
  }
  void set(RegistryValue v) {
    for (auto& old : values)
      if (equals_ignore_ascii_case(old.name, v.name)) {
        old.type = v.type;
        old.data = std::move(v.data);
        return;
      }
    if (values.empty()) values.reserve(4);
    values.push_back(std::move(v));
  }
};

}  // namespace detail

using detail::RegistryNode;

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

const RegistryNode* walk(const RegistryNode* node, std::string_view path) {
  for_each_component(path, [&](std::string_view c) {
    if (node) node = node->find(c);
  });
  return node;
}

void append_utf16_as_utf8(std::string& out, const std::u16string& units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
}

void append_code_point_utf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

// One UTF-8 sequence at s[i]; advances i. Ill-formed bytes give U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int len = b >= 0xF0 && b < 0xF5 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
  if (len == 0 || i + len > s.size() || !is_valid_utf8(s.substr(i, len))) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = b & (0xFF >> (len + 1));
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One escape, `i` just past its backslash. Wine writes \xHHHH (or \x{H..})
// for a UTF-16 code unit and octal for small ones; "\\" and "\"" stand for
// themselves, as any other escaped character does.
bool read_escape(std::string_view s, std::size_t& i, std::u16string& out) {
  if (i >= s.size()) return false;
  const char c = s[i++];
  switch (c) {
    case 'n':
      out.push_back(u'\n');
      return true;
    case 'r':
      out.push_back(u'\r');
      return true;
    case 't':
      out.push_back(u'\t');
      return true;
    case 'a':
      out.push_back(u'\a');
      return true;
    case 'b':
      out.push_back(u'\b');
      return true;
    case 'e':
      out.push_back(u'\x1b');
      return true;
    case 'f':
      out.push_back(u'\f');
      return true;
    case 'v':
      out.push_back(u'\v');
      return true;
    case 'x': {
      const bool braced = i < s.size() && s[i] == '{';
      if (braced) ++i;
      unsigned v = 0;
      int n = 0;
      while (i < s.size() && n < 4 && hex_digit(s[i]) >= 0) v = v * 16 + hex_digit(s[i++]), ++n;
      if (braced) {
        if (i >= s.size() || s[i] != '}') return false;
        ++i;
      }
      if (n == 0) return false;
      out.push_back(static_cast<char16_t>(v));
      return true;
    }
    default:
      if (c >= '0' && c <= '7') {
        unsigned v = c - '0';
        for (int n = 1; n < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++n) v = v * 8 + (s[i++] - '0');
        out.push_back(static_cast<char16_t>(v));
      } else {
        --i;
        append_code_point_utf16(out, next_code_point(s, i));
      }
      return true;
  }
}

// Reads a quoted text starting just after its opening quote. On success `i`
// is just past the closing quote.
bool read_quoted(std::string_view s, std::size_t& i, std::u16string& out) {
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      ++i;
      return true;
    }
    if (c != '\\') {
      if (static_cast<unsigned char>(c) < 0x80) {
        out.push_back(static_cast<char16_t>(c));
        ++i;
      } else {
        append_code_point_utf16(out, next_code_point(s, i));
      }
      continue;
    }
    ++i;
    if (!read_escape(s, i, out)) return false;
  }
  return false;
}

// A key name of Wine's format: components separated by "\\", other escapes
// as in texts. False when an escape is broken.
bool unescape_key_name(std::string_view name, std::string& out) {
  out.clear();
  std::u16string units;
  for (std::size_t i = 0; i < name.size();) {
    if (name[i] != '\\') {
      out.push_back(name[i++]);
      continue;
    }
    if (i + 1 < name.size() && name[i + 1] == '\\') {
      out.push_back('\\');
      i += 2;
      continue;
    }
    ++i;
    units.clear();
    if (!read_escape(name, i, units)) return false;
    append_utf16_as_utf8(out, units);
  }
  return true;
}

bool only_blanks(std::string_view s, std::size_t i) {
  for (; i < s.size(); ++i)
    if (s[i] != ' ' && s[i] != '\t') return false;
  return true;
}

bool starts_with(std::string_view s, std::size_t i, std::string_view p) { return s.substr(i, p.size()) == p; }

void push_utf16le(std::vector<std::uint8_t>& data, const std::u16string& units) {
  data.reserve(units.size() * 2 + 2);
  for (char16_t u : units) {
    data.push_back(static_cast<std::uint8_t>(u & 0xFF));
    data.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  data.push_back(0);
  data.push_back(0);
}

// The "(N):" of "str(N):" and "hex(N):"; `i` is at '(' or ':'.
bool read_type_suffix(std::string_view s, std::size_t& i, std::uint32_t& type) {
  if (i < s.size() && s[i] == '(') {
    ++i;
    std::uint32_t v = 0;
    int n = 0;
    while (i < s.size() && hex_digit(s[i]) >= 0 && n < 8) v = v * 16 + hex_digit(s[i++]), ++n;
    if (n == 0 || i >= s.size() || s[i] != ')') return false;
    ++i;
    type = v;
  }
  if (i >= s.size() || s[i] != ':') return false;
  ++i;
  return true;
}

enum class Format { Unknown, Wine, Export4, Export5 };

struct Parser {
  RegistryNode* roots[2];
  RegistryRoot file_root;
  Format format = Format::Unknown;
  bool arch32 = false;
  RegistryNode* current = nullptr;
  std::u16string scratch;
  std::string fold;
  // The nodes of the last key: keys mostly follow their siblings.
  RegistryNode* chain_root = nullptr;
  std::vector<RegistryNode*> chain;
  std::string key_name;

  RegistryNode* descend(RegistryNode* node, std::string_view path) {
    if (node != chain_root) chain.clear(), chain_root = node;
    std::size_t k = 0;
    for_each_component(path, [&](std::string_view c) {
      if (k < chain.size() && chain[k]->name == c) {
        node = chain[k++];
        return;
      }
      chain.resize(k);
      node = node->find_or_add(c, fold);
      chain.push_back(node);
      ++k;
    });
    chain.resize(k);
    return node;
  }

  void header(std::string_view line) {
    const std::size_t close = line.rfind(']');
    current = nullptr;
    if (close == std::string_view::npos) return;
    std::string_view name = line.substr(1, close - 1);
    if (format == Format::Wine) {
      if (!unescape_key_name(name, key_name)) return;
      current = descend(roots[static_cast<int>(file_root)], key_name);
      return;
    }
    if (!name.empty() && name[0] == '-') return;  // a deletion
    const std::size_t slash = name.find('\\');
    const std::string_view hive = name.substr(0, slash);
    RegistryNode* node;
    if (equals_ignore_ascii_case(hive, "HKEY_LOCAL_MACHINE"))
      node = roots[0];
    else if (equals_ignore_ascii_case(hive, "HKEY_CURRENT_USER"))
      node = roots[1];
    else
      return;
    current = slash == std::string_view::npos ? node : descend(node, name.substr(slash + 1));
  }

  void value(std::string_view line) {
    if (!current) return;
    RegistryValue v;
    std::size_t i = 0;
    if (line[0] == '@') {
      i = 1;
    } else {
      i = 1;
      scratch.clear();
      if (!read_quoted(line, i, scratch)) return;
      append_utf16_as_utf8(v.name, scratch);
    }
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size() || line[i] != '=') return;
    ++i;
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) return;
    if (line[i] == '"' || starts_with(line, i, "str")) {
      v.type = reg_type::sz;
      if (line[i] != '"') {
        i += 3;
        if (!read_type_suffix(line, i, v.type) || i >= line.size() || line[i] != '"') return;
      }
      ++i;
      scratch.clear();
      if (!read_quoted(line, i, scratch) || !only_blanks(line, i)) return;
      push_utf16le(v.data, scratch);
    } else if (starts_with(line, i, "dword:")) {
      i += 6;
      std::uint32_t d = 0;
      int n = 0;
      while (i < line.size() && hex_digit(line[i]) >= 0) {
        if (++n > 8) return;
        d = d * 16 + hex_digit(line[i++]);
      }
      if (n == 0 || !only_blanks(line, i)) return;
      v.type = reg_type::dword;
      for (int k = 0; k < 4; ++k) v.data.push_back(static_cast<std::uint8_t>(d >> (8 * k)));
    } else if (starts_with(line, i, "hex")) {
      i += 3;
      v.type = reg_type::binary;
      if (!read_type_suffix(line, i, v.type)) return;
      if (!read_hex_bytes(line, i, v.data)) return;
      if (format == Format::Export4 &&
          (v.type == reg_type::sz || v.type == reg_type::expand_sz || v.type == reg_type::multi_sz)) {
        // REGEDIT4 gives text as one byte per character.
        std::vector<std::uint8_t> wide;
        wide.reserve(v.data.size() * 2);
        for (auto b : v.data) wide.push_back(b), wide.push_back(0);
        v.data = std::move(wide);
      }
    } else {
      return;  // a deletion ("-") or something unknown
    }
    current->set(std::move(v));
  }

  static bool read_hex_bytes(std::string_view s, std::size_t i, std::vector<std::uint8_t>& out) {
    const std::size_t count_hint = (s.size() - i + 1) / 3;
    out.reserve(count_hint);
    for (;;) {
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
      if (i >= s.size()) return true;
      int hi = hex_digit(s[i]);
      int lo = i + 1 < s.size() ? hex_digit(s[i + 1]) : -1;
      if (hi < 0 || lo < 0) return false;
      out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
      i += 2;
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
      if (i >= s.size()) return true;
      if (s[i] != ',') return false;
      ++i;
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
      if (i >= s.size()) return true;  // a trailing comma
    }
  }

  void run(std::string_view text) {
    std::size_t pos = 0;
    std::string joined;
    while (pos < text.size()) {
      std::size_t nl = text.find('\n', pos);
      if (nl == std::string_view::npos) nl = text.size();
      std::string_view line = text.substr(pos, nl - pos);
      pos = nl + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      std::size_t lead = 0;
      while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
      line.remove_prefix(lead);
      if (line.empty()) continue;
      if (format == Format::Unknown) {
        if (line == "WINE REGISTRY Version 2")
          format = Format::Wine;
        else if (line == "REGEDIT4")
          format = Format::Export4;
        else if (line == "Windows Registry Editor Version 5.00")
          format = Format::Export5;
        else
          return;  // not a registry text
        continue;
      }
      const char first = line[0];
      if (first == '[') {
        header(line);
        continue;
      }
      if (first == '#') {
        if (line == "#arch=win32") arch32 = true;
        continue;
      }
      if (first != '@' && first != '"') continue;  // comments and stray lines
      // Byte lists go on over lines that end in a backslash.
      auto continues = [](std::string_view l) {
        while (!l.empty() && (l.back() == ' ' || l.back() == '\t')) l.remove_suffix(1);
        return !l.empty() && l.back() == '\\';
      };
      if (continues(line) && line.find("hex") != std::string_view::npos) {
        joined.assign(line);
        while (continues(joined) && pos < text.size()) {
          while (!joined.empty() && (joined.back() == ' ' || joined.back() == '\t')) joined.pop_back();
          joined.pop_back();
          nl = text.find('\n', pos);
          if (nl == std::string_view::npos) nl = text.size();
          std::string_view next = text.substr(pos, nl - pos);
          pos = nl + 1;
          if (!next.empty() && next.back() == '\r') next.remove_suffix(1);
          while (!next.empty() && (next[0] == ' ' || next[0] == '\t')) next.remove_prefix(1);
          joined.append(next);
        }
        if (continues(joined)) continue;  // cut off at the end of the text
        value(joined);
        continue;
      }
      value(line);
    }
  }
};

std::string utf16le_to_utf8(std::string_view bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    units.push_back(
        static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  std::string out;
  out.reserve(units.size());
  append_utf16_as_utf8(out, units);
  return out;
}

}  // namespace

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

const std::string& RegistryKey::name() const { return node_->name; }

std::vector<std::string> RegistryKey::subkey_names() const {
  std::vector<std::string> names;
  names.reserve(node_->children.size());
  for (const auto& c : node_->children) names.push_back(c->name);
  return names;
}

const std::vector<RegistryValue>& RegistryKey::values() const { return node_->values; }

std::optional<RegistryKey> RegistryKey::open(std::string_view relative_path) const {
  const RegistryNode* node = walk(node_, relative_path);
  if (!node) return std::nullopt;
  return RegistryKey(owner_, node);
}

const RegistryValue* RegistryKey::value(std::string_view name) const { return node_->value(name); }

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
  return v->data;
}

struct MemoryRegistry::Impl {
  RegistryNode roots[2];
  bool arch32 = false;
};

MemoryRegistry::MemoryRegistry() : impl_(std::make_shared<Impl>()) {}
MemoryRegistry::~MemoryRegistry() = default;

std::shared_ptr<MemoryRegistry> MemoryRegistry::empty() { return std::make_shared<MemoryRegistry>(); }

std::shared_ptr<MemoryRegistry> MemoryRegistry::from_export_text(std::string_view text) {
  auto reg = empty();
  reg->load_text(text, RegistryRoot::LocalMachine);
  return reg;
}

void MemoryRegistry::load_text(std::string_view text, RegistryRoot root) {
  std::string converted;
  if (text.starts_with("\xFF\xFE")) {
    converted = utf16le_to_utf8(text.substr(2));
    text = converted;
  } else if (text.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);
  }
  Parser p{{&impl_->roots[0], &impl_->roots[1]}, root};
  p.run(text);
  if (p.arch32) impl_->arch32 = true;
}

Status MemoryRegistry::load_file(const std::filesystem::path& file, RegistryRoot root, std::size_t cap) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return err(file.string() + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(f);
    return err(file.string() + ": not a regular file");
  }
  if (static_cast<std::uint64_t>(st.st_size) > cap) {
    std::fclose(f);
    return err(file.string() + ": larger than the registry file limit");
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  std::unique_ptr<char[]> buffer(new char[size ? size : 1]);
  const std::size_t got = std::fread(buffer.get(), 1, size, f);
  std::fclose(f);
  // A file cut short while being read is read as far as it goes.
  load_text(std::string_view(buffer.get(), got), root);
  return {};
}

bool MemoryRegistry::is_32_bit_only() const { return impl_->arch32; }

std::optional<RegistryKey> MemoryRegistry::open(RegistryRoot root, std::string_view path,
                                                RegistryBitness bitness) const {
  const RegistryNode* node = &impl_->roots[static_cast<int>(root)];
  std::size_t index = 0;
  const bool redirect = bitness == RegistryBitness::View32 && root == RegistryRoot::LocalMachine && !impl_->arch32;
  bool failed = false;
  for_each_component(path, [&](std::string_view c) {
    if (failed) return;
    node = node->find(c);
    if (node && redirect && index == 0 && equals_ignore_ascii_case(c, "Software")) node = node->find("Wow6432Node");
    if (!node) failed = true;
    ++index;
  });
  if (failed) return std::nullopt;
  return RegistryKey(impl_, node);
}

}  // namespace pq::platform
