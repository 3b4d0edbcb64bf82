#include "platform/registry_parser.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/encoding.hpp"
#include "core/text.hpp"
#include "platform/registry_lanes.hpp"
#include "platform/registry_store.hpp"

namespace pq::platform::detail {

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

template <class Out>
void append_code_point_utf16(Out& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

// One UTF-8 sequence at s[i]; advances i. Ill-formed bytes give U+FFFD.
inline char32_t next_code_point(std::string_view s, std::size_t& i) {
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

// One escape, `i` just past its backslash. Wine writes \xHHHH (or \x{H..})
// for a UTF-16 code unit and octal for small ones; "\\" and "\"" stand for
// themselves, as any other escaped character does.
template <class Out>
bool read_escape(std::string_view s, std::size_t& i, Out& out) {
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
      while (i < s.size() && n < 4 && hex_value(s[i]) >= 0) v = v * 16 + hex_value(s[i++]), ++n;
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
template <class Out>
bool read_quoted(std::string_view s, std::size_t& i, Out& out, std::size_t readable) {
  while (i < s.size()) {
    // A run of plain ASCII first, in one go.
    i = append_plain(s, i, out, readable);
    if (i >= s.size()) break;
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
    // "\\" and "\"" are the escapes met most: taken here, without the
    // general reading of an escaped character.
    if (i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
      out.push_back(static_cast<char16_t>(s[i + 1]));
      i += 2;
      continue;
    }
    // So are the NUL that separates the texts of a list ("\0" and no other
    // octal digit) and a unit of four hex digits ("\xHHHH").
    if (i + 1 < s.size() && s[i + 1] == '0' && (i + 2 == s.size() || s[i + 2] < '0' || s[i + 2] > '7')) {
      out.push_back(0);
      i += 2;
      continue;
    }
    if (i + 5 < s.size() && s[i + 1] == 'x') {
      const int a = hex_value(s[i + 2]), b = hex_value(s[i + 3]), c = hex_value(s[i + 4]), d = hex_value(s[i + 5]);
      if ((a | b | c | d) >= 0) {
        out.push_back(static_cast<char16_t>(a << 12 | b << 8 | c << 4 | d));
        i += 6;
        continue;
      }
    }
    ++i;
    if (!read_escape(s, i, out)) return false;
  }
  return false;
}

// A key name of Wine's format: components separated by "\\", other escapes
// as in texts. False when an escape is broken.
inline bool unescape_key_name(std::string_view name, std::string& out) {
  out.clear();
  std::u16string units;
  for (std::size_t i = 0; i < name.size();) {
    if (name[i] != '\\') {
      std::size_t next = i + 1;
      while (next < name.size() && name[next] != '\\') ++next;
      out.append(name.data() + i, next - i);
      i = next;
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

inline bool only_blanks(std::string_view s, std::size_t i) {
  for (; i < s.size(); ++i)
    if (s[i] != ' ' && s[i] != '\t') return false;
  return true;
}

// The "(N):" of "str(N):" and "hex(N):"; `i` is at '(' or ':'.
[[gnu::always_inline]] inline bool read_type_suffix(std::string_view s, std::size_t& i, std::uint32_t& type) {
  if (i < s.size() && s[i] == '(') {
    ++i;
    std::uint32_t v = 0;
    int n = 0;
    while (i < s.size() && hex_value(s[i]) >= 0 && n < 8) v = v * 16 + hex_value(s[i++]), ++n;
    if (n == 0 || i >= s.size() || s[i] != ')') return false;
    ++i;
    type = v;
  }
  if (i >= s.size() || s[i] != ':') return false;
  ++i;
  return true;
}

class JoinedLine {
 public:
  void assign(std::string_view s) {
    size_ = 0;
    append(s);
  }
  void append(std::string_view s) {
    if (size_ + s.size() + slack > capacity_) grow(size_ + s.size());
    std::memcpy(bytes_.get() + size_, s.data(), s.size());
    size_ += s.size();
  }
  // Takes off the blanks at the end and the backslash before them.
  void drop_continuation() {
    while (size_ && (bytes_[size_ - 1] == ' ' || bytes_[size_ - 1] == '\t')) --size_;
    --size_;
  }
  std::string_view view() const { return {bytes_.get(), size_}; }
  std::size_t readable() const { return capacity_; }

 private:
  static constexpr std::size_t slack = 16;
  void grow(std::size_t least) {
    const std::size_t capacity = std::max(2 * capacity_, least + slack + 256);
    auto larger = std::make_unique<char[]>(capacity);
    if (size_) std::memcpy(larger.get(), bytes_.get(), size_);
    bytes_ = std::move(larger);
    capacity_ = capacity;
  }
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

void Parser::start_path(KeyPath& path, RegistryNode* base, const KeyPath* before) {
  path.base = base;
  path.count = 0;
  path.same = 0;
  path.same_as = before;
  path_key = base->path_key;
}

void Parser::split(KeyPath& path, RegistryNode* base, const KeyPath* before) {
  path.raw = false;
  start_path(path, base, before);
  const std::string_view text = path.text;
  std::size_t start = 0;
  for (std::size_t end = next_backslash(text, 0, text.size()); end < text.size();
       end = next_backslash(text, start, text.size())) {
    add(path, text.substr(start, end - start));
    start = end + 1;
  }
  add(path, text.substr(start));
}

bool Parser::plain_key_name(std::string_view line, std::size_t close, KeyPath& path, const KeyPath* before) {
  path.raw = false;
  // The line stays as long as the store: the names are taken from it.
  path.raw_text = std::string_view(line.data() + 1, close - 1);
  start_path(path, &store.roots[static_cast<int>(file_root)], before);
  const std::string_view text = path.raw_text;
  // The components that end, separator and all, before the text first
  // differs from that of the key before are that key's: their hashes and
  // path keys are taken from it.
  const std::size_t common =
      before && before->raw && before->base == path.base ? common_prefix(text, before->raw_text) : 0;
  std::size_t start = 1;  // in `line`, one ahead of `text`
  if (common) {
    // Those components are taken as they are in the key before's parts,
    // with no scan of their bytes: the same bytes split the same way.
    const char* const was = before->raw_text.data();
    for (std::size_t k = 0; k < before->count; ++k) {
      const Component& b = before->parts[k];
      const auto at = static_cast<std::size_t>(b.name.data() - was);
      if (at + b.name.size() + 1 >= common) break;  // its separator is not all shared
      path_key = b.key;
      path.push({std::string_view(text.data() + at, b.name.size()), b.hash, b.key});
      start = at + b.name.size() + 3;
    }
    path.same = path.count;
  }
  for (;;) {
    const std::size_t end = next_backslash(line, start, close);
    if (end < close && (end + 1 == close || line[end + 1] != '\\')) return false;
    add(path, std::string_view(text.data() + start - 1, end - start));
    if (end == close) return path.raw = true;
    start = end + 2;
  }
}

RegistryNode* Parser::descend(const KeyPath& path) {
  RegistryNode* node = path.base;
  if (node != chain_root) chain_size = 0, chain_root = node;
  const std::size_t n = path.count;
  if (chain.size() < n) chain.resize(n);
  std::size_t k = 0;
  // The key before's nodes as far as the paths agree, then the rest found
  // or made. Those its line wrote alike are its nodes as they stand.
  if (path.same && path.same_as == chained && chain_size >= path.same) {
    k = path.same;
    node = chain[k - 1];
  }
  for (; k < n && k < chain_size; ++k) {
    const Component& c = path.parts[k];
    if (chain[k]->path_key != c.key || !same_bytes(chain[k]->name, c.name)) break;
    node = chain[k];
  }
  for (; k < n; ++k) {
    const Component& c = path.parts[k];
    node = chain[k] = store.find_or_add(node, c.name, c.hash, c.key, !path.raw);
  }
  chain_size = n;
  chained = &path;
  return node;
}

void Parser::close_key(const char* until) {
  if (open < 0) return;
  RegistryNode* node = descend(paths[open]);
  open = -1;
  if (body_values)
    store.add_unread(node, body, static_cast<std::size_t>(until - body), static_cast<std::uint64_t>(format));
}

void Parser::give_pending(RegistryNode* node) {
  if (!pending.values_count) return;
  if (!node->values_count) {
    node->values = pending.values;
    node->values_count = pending.values_count;
    node->values_capacity = pending.values_capacity;
  } else {
    // A key named again: its values join those it has.
    for (std::uint32_t k = 0; k < pending.values_count; ++k) store.set(node, pending.values[k], &pending.values[k]);
  }
  last_values = pending.values;
  last_count = pending.values_count;
  pending.values = nullptr;
  pending.values_count = pending.values_capacity = 0;
}

void Parser::header(std::string_view line) {
  const int next = open == 0 ? 1 : 0;
  const bool opened = read_header(line, paths[next], open < 0 ? nullptr : &paths[open]);
  close_key(line.data());
  if (opened) {
    open = next;
    body = line.data() + line.size();
    body_values = false;
  }
}

bool Parser::read_header(std::string_view line, KeyPath& path, const KeyPath* before) {
  const void* found = ::memrchr(line.data(), ']', line.size());
  if (!found) return false;
  const std::size_t close = static_cast<std::size_t>(static_cast<const char*>(found) - line.data());
  std::string_view name(line.data() + 1, close - 1);
  if (format == Format::Wine) {
    if (plain_key_name(line, close, path, before)) return true;
    if (!unescape_key_name(name, path.text)) return false;
    split(path, &store.roots[static_cast<int>(file_root)], before);
    return true;
  }
  if (!name.empty() && name[0] == '-') return false;  // a deletion
  const std::size_t slash = name.find('\\');
  const std::string_view hive = name.substr(0, slash);
  RegistryNode* base;
  if (equals_ignore_ascii_case(hive, "HKEY_LOCAL_MACHINE"))
    base = &store.roots[0];
  else if (equals_ignore_ascii_case(hive, "HKEY_CURRENT_USER"))
    base = &store.roots[1];
  else
    return false;
  path.text.assign(slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1));
  split(path, base, before);
  return true;
}

bool Parser::value_name(std::string_view line, std::size_t readable, std::size_t& i, std::string_view& name,
                        bool& plain) {
  const std::size_t end = 1 + plain_run(line, 1, readable);
  if (end < line.size() && line[end] == '"') {
    name = std::string_view(line.data() + 1, end - 1);
    i = end + 1;
    plain = true;
    return true;
  }
  i = 1;
  scratch.clear();
  if (!read_quoted(line, i, scratch, readable)) return false;
  name_buffer.clear();
  append_utf16_as_utf8(name_buffer, scratch);
  name = name_buffer;
  return true;
}

void Parser::value(std::string_view line, std::size_t readable) {
  if (open < 0) return;
  RegistryValue v;
  std::size_t i = 1;
  const std::uint32_t at = pending.values_count;
  const RegistryValue* like = last_count > at ? last_values + at : nullptr;
  // While the key's values are named as the key before's were, in the same
  // order, none can be named again: those of a key are named apart.
  if (!at) named_like_last = true;
  bool plain = false, as_like = false;
  if (line[0] == '@') {
    plain = true;
  } else if (named_like_last && like && at < names_like_count && starts_like(line, readable, names_like[at])) {
    v.name = like->name;
    i = names_like[at].size + 1;
    plain = as_like = true;
  } else if (!value_name(line, readable, i, v.name, plain)) {
    return;
  }
  while (i < line.size() && line[i] == ' ') ++i;
  if (i >= line.size() || line[i] != '=') return;
  ++i;
  while (i < line.size() && line[i] == ' ') ++i;
  if (i >= line.size()) return;
  std::uint8_t* out;
  std::size_t size = 0;
  if (line[i] == '"' || starts_with(line, i, "str")) {
    v.type = reg_type::sz;
    if (line[i] != '"') {
      i += 3;
      if (!read_type_suffix(line, i, v.type) || i >= line.size() || line[i] != '"') return;
    }
    ++i;
    out = store.bytes.room(2 * (line.size() - i) + 2 + widen_slack);
    Utf16Writer w{out};
    if (!read_quoted(line, i, w, readable) || !only_blanks(line, i)) return;
    w.push_back(0);
    size = static_cast<std::size_t>(w.p - out);
  } else if (starts_with(line, i, "dword:")) {
    i += 6;
    std::uint32_t d = 0;
    int n = 0;
    // Mostly eight digits, all at once.
    if (i + 8 <= line.size() && eight_hex_digits(line.data() + i, d)) i += 8, n = 8;
    while (i < line.size() && hex_value(line[i]) >= 0) {
      if (++n > 8) return;
      d = d * 16 + hex_value(line[i++]);
    }
    if (n == 0 || !only_blanks(line, i)) return;
    v.type = reg_type::dword;
    out = store.bytes.room(4);
    for (int k = 0; k < 4; ++k) out[k] = static_cast<std::uint8_t>(d >> (8 * k));
    size = 4;
  } else if (starts_with(line, i, "hex")) {
    i += 3;
    v.type = reg_type::binary;
    if (!read_type_suffix(line, i, v.type)) return;
    // REGEDIT4 gives text as one byte per character.
    const bool widen = format == Format::Export4 &&
                       (v.type == reg_type::sz || v.type == reg_type::expand_sz || v.type == reg_type::multi_sz);
    const std::size_t most = (line.size() - i) / 2 + 1;
    out = store.bytes.room(widen ? 2 * most : most);
    if (!read_hex_bytes(line, i, out, size)) return;
    if (widen) {
      for (std::size_t k = size; k-- > 0;) out[2 * k] = out[k], out[2 * k + 1] = 0;
      size *= 2;
    }
  } else {
    return;  // a deletion ("-") or something unknown
  }
  store.bytes.keep(size);
  v.data = RegistryBytes(out, size);
  if (as_like || (named_like_last && like && same_bytes(like->name, v.name))) {
    store.append(&pending, v.type, out, size, like->name);
  } else {
    named_like_last = false;
    store.set(&pending, v, like);
  }
  if (pending.values_count > at && at < names_like_count) remember_name(names_like[at], line, readable, v.name, plain);
}

bool Parser::starts_like(std::string_view line, std::size_t readable, const NameLike& name) {
#ifdef __SSE2__
  if (!name.size || readable < 17 || line.size() < name.size + 1) return false;
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + 1));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name.text));
  const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
  const unsigned want = (1u << name.size) - 1;
  return (same & want) == want;
#else
  (void)line, (void)readable, (void)name;
  return false;
#endif
}

void Parser::remember_name(NameLike& into, std::string_view line, std::size_t readable, std::string_view name,
                           bool plain) {
  into.size = 0;
  if (!plain || line[0] != '"' || name.size() + 1 > sizeof into.text || readable < 17) return;
  std::memcpy(into.text, line.data() + 1, sizeof into.text);
  into.size = static_cast<std::uint32_t>(name.size() + 1);
}

bool Parser::read_hex_bytes(std::string_view s, std::size_t i, std::uint8_t* out, std::size_t& count) {
  count = 0;
  for (;;) {
    // Byte lists are mostly "hh," after "hh,": those first, without blanks,
    // sixteen at a time where the processor allows.
    for (; i + 48 <= s.size() && hex_bytes_by_sixteen(s.data() + i, out + count); i += 48) count += 16;
    // Fewer than sixteen "hh," left after sixteen or more were read: the
    // last sixteen that may be "hh," are read again as one, those read
    // before giving the same bytes.
    if (const std::size_t groups = (s.size() - i) / 3;
        count >= 16 && i + 48 > s.size() && groups &&
        hex_bytes_by_sixteen(s.data() + i + 3 * groups - 48, out + count + groups - 16)) {
      i += 3 * groups;
      count += groups;
    }
    for (; i + 3 <= s.size(); i += 3) {
      const int hi = hex_value(s[i]), lo = hex_value(s[i + 1]);
      if ((hi | lo) < 0 || s[i + 2] != ',') break;
      out[count++] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size()) return true;
    int hi = hex_value(s[i]);
    int lo = i + 1 < s.size() ? hex_value(s[i + 1]) : -1;
    if (hi < 0 || lo < 0) return false;
    out[count++] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size()) return true;
    if (s[i] != ',') return false;
    ++i;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size()) return true;  // a trailing comma
  }
}

void Parser::run(LineSource& lines) {
  read_lines(lines);
  close_key(lines.end());
}

void Parser::read_values_into(LineSource& lines, RegistryNode* node) {
  pass = Pass::values;
  open = 0;
  read_lines(lines);
  give_pending(node);
}

bool Parser::pass_joined(LineSource& lines) {
  const char* const back = lines.position();
  std::string_view next;
  for (bool more = true; more && lines.next(next);) {
    if (!next.empty() && next.back() == '\r') next.remove_suffix(1);
    while (!next.empty() && (next[0] == ' ' || next[0] == '\t')) next.remove_prefix(1);
    if (next.empty()) {
      lines.rewind(back);
      return false;
    }
    more = continues(next);
  }
  return true;
}

void Parser::pass_to_key_line(LineSource& lines) {
  const char* const from = lines.position();
  const char* const end = lines.end();
  for (const char* at = from;;) {
    const char* const q = at + find_bracket_or_hash(at, static_cast<std::size_t>(end - at));
    if (q == end) return;
    at = q + 1;
    const char* start = q;
    while (start > from && (start[-1] == ' ' || start[-1] == '\t')) --start;
    if (start > from && start[-1] != '\n') continue;  // not at a line's start
    if (*q == '#') {
      if (end - q < 5 || std::memcmp(q, "#arch", 5) == 0) return;
      continue;
    }
    if (may_run_on_into(from, start)) return;
    if (!body_values) body_values = has_value_line(from, start);
    lines.rewind(start);
    return;
  }
}

bool Parser::may_run_on_into(const char* from, const char* line) {
  for (const char* next = line; next > from;) {
    const char* end = next - 1;  // its line feed
    if (end > from && end[-1] == '\r') --end;
    if (end == from || end[-1] == '\n') {
      next = end;  // an empty line: the one before it tells
      continue;
    }
    const char last = end[-1];
    return last == '\\' || last == ' ' || last == '\t' || last == '\r';
  }
  return false;
}

bool Parser::has_value_line(const char* from, const char* to) {
  for (const char* p = from; p < to;) {
    while (p < to && (*p == ' ' || *p == '\t')) ++p;
    if (p < to && (*p == '"' || *p == '@')) return true;
    const void* feed = std::memchr(p, '\n', static_cast<std::size_t>(to - p));
    if (!feed) return false;
    p = static_cast<const char*>(feed) + 1;
  }
  return false;
}

void Parser::read_lines(LineSource& lines) {
  JoinedLine joined;
  std::string_view line;
  // The keys pass takes most lines in a glance: blank lines, and value
  // lines that stand as they are (no blank at either end, no carriage
  // return, no backslash going on to the next line); the others, and all
  // lines of the values pass, are read one by one below.
  bool values_seen = false;
  const auto simple = [&values_seen, &known = format](std::string_view l) {
    if (l.empty()) return true;
    const char last = l.back();
    if (l[0] != '"' || known == Format::Unknown || last == '\\' || last == ' ' || last == '\t' || last == '\r')
      return false;
    values_seen = true;
    return true;
  };
  for (;;) {
    if (pass == Pass::keys) {
      values_seen = false;
      const bool more = lines.skim(simple, line);
      body_values = body_values || values_seen;
      if (!more) break;
    } else if (!lines.next(line)) {
      break;
    }
    // Most lines are value lines that stand as they are.
    if (!line.empty() && line[0] == '"' && format != Format::Unknown) {
      const char last = line.back();
      if (last != '\\' && last != ' ' && last != '\t' && last != '\r') {
        body_values = true;
        if (pass == Pass::values) value(line, lines.readable(line.data()));
        continue;
      }
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t lead = 0;
    while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
    line.remove_prefix(lead);
    if (line.empty()) continue;
    if (format == Format::Unknown) {
      format = format_of(line);
      if (format == Format::Unknown) return;  // not a registry text
      continue;
    }
    const char first = line[0];
    if (first == '[') {
      if (pass == Pass::keys) {
        header(line);
        pass_to_key_line(lines);
      }
      continue;
    }
    if (first == '#') {
      if (line == "#arch=win32") arch32 = true;
      continue;
    }
    if (first != '@' && first != '"') continue;  // comments and stray lines
    const bool keys = pass == Pass::keys;
    body_values = true;
    if (continues(line) && line.find("hex") != std::string_view::npos) {
      if (keys && pass_joined(lines)) continue;
      joined.assign(line);
      std::string_view next;
      while (continues(joined.view()) && lines.next(next)) {
        joined.drop_continuation();
        if (!next.empty() && next.back() == '\r') next.remove_suffix(1);
        while (!next.empty() && (next[0] == ' ' || next[0] == '\t')) next.remove_prefix(1);
        joined.append(next);
      }
      if (continues(joined.view())) continue;  // cut off at the end of the text
      if (!keys) value(joined.view(), joined.readable());
      continue;
    }
    if (!keys) value(line, lines.readable(line.data()));
  }
}

}  // namespace pq::platform::detail
