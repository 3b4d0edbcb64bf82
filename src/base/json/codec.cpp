#include "json/codec.hpp"

#include <utility>

namespace pq::json::detail {

std::string backquoted_list(const std::string_view* names, std::size_t n) {
  if (n == 0) return "there are no variants";
  auto q = [](std::string_view s) { return "`" + std::string(s) + "`"; };
  if (n == 1) return q(names[0]);
  if (n == 2) return q(names[0]) + " or " + q(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ", ";
    out += q(names[i]);
  }
  return out;
}

std::string unknown_variant(std::string_view found, const std::string_view* names, std::size_t n) {
  if (n == 0) return "unknown variant `" + std::string(found) + "`, there are no variants";
  return "unknown variant `" + std::string(found) + "`, expected " + backquoted_list(names, n);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::string record_expecting(bool variant, std::string_view name) {
  return (variant ? "struct variant " : "struct ") + std::string(name);
}

std::string record_array_expecting(bool variant, std::string_view name, std::size_t fields) {
  return record_expecting(variant, name) + " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

std::string invalid_length(std::size_t index, bool variant, std::string_view name, std::size_t fields) {
  return "invalid length " + std::to_string(index) + ", expected " + record_array_expecting(variant, name, fields);
}

void put_member(Object& o, std::string_view key, Value&& v) { o.insert_or_assign(std::string(key), std::move(v)); }

std::size_t recognise_key(const FieldTables& t, std::string_view key, std::size_t hint, std::size_t byte_hint) {
  auto names = [&](std::size_t i) {
    return t.declared[i] && (key == t.keys[i] || (!t.aliases[i].empty() && key == t.aliases[i]));
  };
  if (hint < t.fields && names(hint)) return hint;
  if (byte_hint < t.fields && byte_hint != hint && names(byte_hint)) return byte_hint;
  for (std::size_t i = 0; i < t.fields; ++i)
    if (names(i)) return i;
  return t.fields;
}

template bool read_array_fields<TextSource>(TextSource&, void*, const FieldTables&, ReadField<TextSource>, TakeAbsent);
template bool read_array_fields<ValueSource>(ValueSource&, void*, const FieldTables&, ReadField<ValueSource>,
                                             TakeAbsent);
template bool read_array_fields<ContentSource>(ContentSource&, void*, const FieldTables&, ReadField<ContentSource>,
                                               TakeAbsent);
template bool read_tree_object<ValueSource>(ValueSource&, void*, const FieldTables&, bool*, ReadField<ValueSource>,
                                            SettleFields);
template bool read_tree_object<ContentSource>(ContentSource&, void*, const FieldTables&, bool*,
                                              ReadField<ContentSource>, SettleFields);

namespace {
// The buffer a thread writes its texts into: a text grown from nothing in
// steps of double the size costs more than writing it (each step takes fresh
// memory and copies what was written), so the buffer keeps its size from
// text to text and each text is copied out once at its own size. A text
// written while another one is (a codec that writes a text of its own) gets
// a buffer of its own.
struct TextBuffer {
  // Texts larger than this leave in the buffer itself, which starts again.
  static constexpr std::size_t kKept = std::size_t{1} << 20;
  // Texts at least this large that fill half the buffer or more leave in
  // it too (copying them would cost more than fresh storage).
  static constexpr std::size_t kHandedOut = std::size_t{16} << 10;
  std::string text;
  bool busy = false;
};
thread_local TextBuffer t_text_buffer;
}  // namespace

bool read_whole_text(std::string_view text, void* out, ReadInto<TextSource> read, std::string& error) {
  Reader r(text);
  TextSource src(r);
  if (read(src, out) && r.finish()) return true;
  error = r.take_error();
  return false;
}

bool read_whole_value(const Value& v, void* out, ReadInto<ValueSource> read, std::string& error) {
  ValueSource src(v);
  if (read(src, out)) return true;
  error = src.take_error();
  return false;
}

bool read_whole_content(const Content& c, void* out, ReadInto<ContentSource> read, std::string& error) {
  ContentSource src(c);
  if (read(src, out)) return true;
  error = src.take_error();
  return false;
}

std::string write_compact_text(const void* v, WriteFrom write) {
  TextBuffer& buffer = t_text_buffer;
  if (buffer.busy) {
    std::string out;
    out.reserve(128);
    Writer w(out);
    write(w, v);
    return out;
  }
  struct Hold {
    TextBuffer& b;
    ~Hold() { b.busy = false; }
  } hold{buffer};
  buffer.busy = true;
  buffer.text.clear();
  Writer w(buffer.text, Writer::Style::Compact, Writer::Access::Direct);
  write(w, v);
  w.flush();
  if (buffer.text.size() > TextBuffer::kKept) return std::exchange(buffer.text, std::string());
  // A large text that fills half the buffer or more leaves in it, uncopied;
  // the buffer takes fresh storage of the same size for the next one.
  if (buffer.text.size() >= TextBuffer::kHandedOut && buffer.text.size() >= buffer.text.capacity() / 2) {
    const std::size_t capacity = buffer.text.capacity();
    std::string out = std::exchange(buffer.text, std::string());
    buffer.text.reserve(capacity);
    return out;
  }
  return std::string(buffer.text);
}

std::string write_pretty_text(const void* v, WriteFrom write) {
  std::string out;
  Writer w(out, Writer::Style::Pretty);
  write(w, v);
  return out;
}

}  // namespace pq::json::detail
