#pragma once
// Writes small binary app information files for tests: a body is built from
// typed children, an entry wraps it after its header, a file puts the
// entries after the magic (and the key table for the newest form).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_paths.hpp"

namespace pq::testing {

// The shared Steam samples: $PQ_TESTDATA_DIR when set, else the folder the
// build names.
inline std::filesystem::path steam_samples() {
  if (const char* env = std::getenv("PQ_TESTDATA_DIR"); env && *env) return std::filesystem::path(env) / "steam";
  return std::filesystem::path(PQ_TESTDATA_DIR) / "steam";
}

class KvBytes {
 public:
  // Names inline, or as indexes into `table` (added on first use).
  explicit KvBytes(std::vector<std::string>* table = nullptr) : table_(table) {}

  KvBytes& text(std::string_view name, std::string_view value) {
    head(1, name);
    out_ += value;
    out_ += '\0';
    return *this;
  }
  KvBytes& int32(std::string_view name, std::int32_t value) {
    head(2, name);
    raw(value);
    return *this;
  }
  KvBytes& open(std::string_view name) {
    head(0, name);
    return *this;
  }
  KvBytes& close() {
    out_ += '\x08';
    return *this;
  }
  KvBytes& byte(std::uint8_t b) {
    out_ += static_cast<char>(b);
    return *this;
  }
  const std::string& bytes() const { return out_; }

  template <class T>
  void raw(T v) {
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    out_.append(b, sizeof(T));
  }

 private:
  void head(std::uint8_t type, std::string_view name) {
    out_ += static_cast<char>(type);
    if (table_) {
      std::uint32_t index = 0;
      while (index < table_->size() && (*table_)[index] != name) ++index;
      if (index == table_->size()) table_->emplace_back(name);
      raw(index);
    } else {
      out_ += name;
      out_ += '\0';
    }
  }
  std::vector<std::string>* table_;
  std::string out_;
};

template <class T>
void put(std::string& out, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.append(b, sizeof(T));
}

// One entry: id, size, a zeroed header of `header` bytes, the body.
inline std::string appinfo_entry(std::uint32_t app_id, std::string_view body, std::size_t header) {
  std::string out;
  put(out, app_id);
  put(out, static_cast<std::uint32_t>(header + body.size()));
  out.append(header, '\0');
  out += body;
  return out;
}

inline std::string appinfo_file(std::uint32_t magic, std::string_view entries,
                                const std::vector<std::string>* table = nullptr, bool end_marker = true) {
  std::string out;
  put(out, magic);
  put(out, std::uint32_t{1});
  std::string tail(entries);
  if (end_marker) put(tail, std::uint32_t{0});
  if (magic == 0x07564429) {
    put(out, static_cast<std::int64_t>(16 + tail.size()));
    out += tail;
    put(out, static_cast<std::uint32_t>(table ? table->size() : 0));
    if (table)
      for (const auto& s : *table) {
        out += s;
        out += '\0';
      }
    return out;
  }
  return out + tail;
}

}  // namespace pq::testing
