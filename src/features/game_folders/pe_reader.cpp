/*
 * Reads the headers, version strings and import names of a PE image through a Source, which is
 * either a span in memory or an open file. read_headers must come first: it fills the Image whose
 * directories and sections the other readers use, and offset_of turns their addresses into file
 * offsets. Small reads pass through a Region, which limits them to one range and buffers them. The
 * version resource is copied out as one piece and then parsed as nested blocks, and product_name
 * picks a display name from the strings and translations found there. Structures that do not fit
 * end the read with a failure result instead of an exception.
 */
#include "game_folders/pe_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>

#include "core/text.hpp"
#include "core/white_space.hpp"

namespace pq::game_folders::pe {

namespace {

constexpr std::uint32_t kSubdirectoryBit = 0x80000000u;
constexpr std::uint32_t kVersionType = 16;
constexpr std::size_t kMaxSections = 96;
// The largest length a 16-bit field can state, which is all that read_block can use of the root
// block.
constexpr std::size_t kMaxVersionData = 0xFFFF;

bool u16_at(Bytes b, std::size_t off, std::uint16_t& v) {
  // The offset is compared before the subtraction, which would otherwise wrap for an offset past
  // the end and let the read through.
  if (off > b.size() || b.size() - off < 2) return false;
  v = static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
  return true;
}

std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

class MemorySource final : public Source {
 public:
  explicit MemorySource(Bytes bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::size_t read(std::uint64_t off, std::size_t len, std::uint8_t* out) const override {
    // This also protects the subtraction below, which would wrap for an offset past the end.
    if (off >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(len, bytes_.size() - off);
    std::copy_n(bytes_.data() + off, n, out);
    return n;
  }

 private:
  Bytes bytes_;
};

// Reads of a region of a source [base, base + limit) through a window of
// the source, so the many small reads of a walk cost few system calls. An
// offset is relative to the region; a read that does not fit in the region,
// or that the source no longer holds, fails.
class Region {
 public:
  // Only a reference to the source is kept, so the source has to outlive the region.
  Region(const Source& source, std::uint64_t base, std::uint64_t limit) : source_(source), base_(base), limit_(limit) {}

  std::uint64_t size() const { return limit_; }

  bool bytes(std::uint64_t off, std::size_t len, std::uint8_t* out) {
    // Written as a subtraction so that a huge `off` cannot overflow a sum. With a limit of 100,
    // off 98 and len 4 fail because only 2 bytes are left.
    if (off > limit_ || limit_ - off < len) return false;
    const std::uint64_t at = base_ + off;
    // A read larger than the window could never be served from it, so it goes straight to the
    // source and leaves the window as it was.
    if (len > kWindow) return source_.read(at, len, out) == len;
    // The window is refilled from `at` onwards unless it already holds the whole range. A range
    // that straddles its end causes a refill too, so the copy below always comes from one
    // contiguous buffer.
    if (!window_ || at < window_at_ || at + len > window_at_ + window_size_) {
      // Not zeroed: only the bytes read are ever looked at.
      if (!window_) window_.reset(new std::uint8_t[kWindow]);
      window_at_ = at;
      // The window stops at the end of the region, so bytes beyond it are never fetched. The range
      // check above guarantees that at least `len` bytes remain here.
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, base_ + limit_ - at));
      window_size_ = source_.read(at, want, window_.get());
      // A short read means the source ended early. window_size_ already records what arrived, so
      // later reads cannot touch the unfilled part of the buffer.
      if (window_size_ < len) return false;
    }
    std::copy_n(window_.get() + (at - window_at_), len, out);
    return true;
  }
  bool u8(std::uint64_t off, std::uint8_t& v) { return bytes(off, 1, &v); }
  bool u16(std::uint64_t off, std::uint16_t& v) {
    std::uint8_t b[2];
    if (!bytes(off, 2, b)) return false;
    v = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    return true;
  }
  bool u32(std::uint64_t off, std::uint32_t& v) {
    std::uint8_t b[4];
    if (!bytes(off, 4, b)) return false;
    v = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
        (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return true;
  }

 private:
  static constexpr std::size_t kWindow = 64 * 1024;
  const Source& source_;
  std::uint64_t base_;
  std::uint64_t limit_;
  std::unique_ptr<std::uint8_t[]> window_;
  std::size_t window_size_ = 0;
  std::uint64_t window_at_ = 0;
};

// UTF-16LE code units to UTF-8, unpaired surrogates as U+FFFD.
std::string from_utf16(Bytes b) {
  std::string out;
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
    char32_t c = static_cast<char32_t>(b[i] | (b[i + 1] << 8));
    // A high and a low unit combine into one character: 0xD83D and 0xDE00 give 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600. When the second unit is not a low surrogate, `i` stays put, so that
    // unit is decoded by itself in the next round. An odd last byte is ignored.
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < b.size()) {
      const char32_t low = static_cast<char32_t>(b[i + 2] | (b[i + 3] << 8));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
  return out;
}

// One node of a version resource: a length, a value length, a type, a
// NUL-terminated UTF-16 key, then the value and the children, each
// starting on a 4-byte boundary of the resource data.
struct Block {
  std::string key;
  Bytes value;     // from the value's start to the end of the block
  Bytes children;  // from the children's start to the end of the block
  // Counts UTF-16 units when `type` is 1 and bytes otherwise.
  std::uint16_t value_length = 0;
  std::uint16_t type = 0;
};

// The block at `off` of `data`; false when it does not fit.
bool read_block(Bytes data, std::size_t off, std::size_t& next, Block& out) {
  std::uint16_t length = 0;
  if (!u16_at(data, off, length) || !u16_at(data, off + 2, out.value_length) || !u16_at(data, off + 4, out.type))
    return false;
  // The three 16-bit fields take 6 bytes, so a smaller length cannot be a block. The subtraction
  // cannot wrap, since the reads above succeeded at `off`.
  if (length < 6 || length > data.size() - off) return false;
  const Bytes block = data.subspan(off, length);
  std::size_t key_end = 6;
  // The key is searched for its NUL inside this block only, so an unterminated key fails instead
  // of running into the next block.
  for (;; key_end += 2) {
    std::uint16_t unit = 0;
    if (!u16_at(block, key_end, unit)) return false;
    if (unit == 0) break;
  }
  out.key = from_utf16(block.subspan(6, key_end - 6));
  // Alignment is relative to the start of the resource data; blocks start
  // on 4-byte boundaries there, so block-relative alignment is the same.
  std::size_t value_start = align4(key_end + 2);
  if (value_start > block.size()) value_start = block.size();
  out.value = block.subspan(value_start);
  std::size_t value_bytes = out.type == 1 ? std::size_t{out.value_length} * 2 : out.value_length;
  std::size_t children_start = align4(value_start + value_bytes);
  if (children_start > block.size()) children_start = block.size();
  out.children = block.subspan(children_start);
  // This can lie past the end of `data` when the last block has no padding; for_each_child then
  // simply stops.
  next = off + align4(length);
  return true;
}

// Calls `visit` on each sibling in turn. A false result from read_block or from the visitor ends
// the walk as malformed, and it passes up through nested calls to parse_version. A tail of fewer
// than 6 bytes is taken as padding.
template <class Visit>
bool for_each_child(Bytes children, Visit&& visit) {
  std::size_t off = 0;
  while (off + 6 <= children.size()) {
    std::uint16_t length = 0;
    if (u16_at(children, off, length) && length == 0) break;  // zero padding at the end
    Block child;
    std::size_t next = 0;
    if (!read_block(children, off, next, child)) return false;
    if (!visit(child)) return false;  // a child's own children did not fit
    if (next <= off) return false;
    off = next;
  }
  return true;
}

std::string hex8(std::uint16_t language, std::uint16_t code_page) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(8, '0');
  // The language fills the high half, so 0x0409 and 0x04b0 give "040904b0", the form of the
  // lower-cased table keys that product_name compares with.
  const std::uint32_t v = (std::uint32_t{language} << 16) | code_page;
  for (int i = 0; i < 8; ++i) out[7 - i] = kHex[(v >> (4 * i)) & 15];
  return out;
}

// Walks root, then StringFileInfo, its tables and their strings, or VarFileInfo and its
// Translation list. Other blocks are passed over. Entries are appended as they are met, so `out`
// can hold a part of them when the result is Malformed.
Read parse_version(Bytes data, VersionStrings& out) {
  Block root;
  std::size_t next = 0;
  if (!read_block(data, 0, next, root)) return Read::Malformed;
  bool ok = for_each_child(root.children, [&](const Block& child) {
    if (child.key == "StringFileInfo") {
      return for_each_child(child.children, [&](const Block& table) {
        const std::string table_key = to_lower_ascii(table.key);
        return for_each_child(table.children, [&](const Block& s) {
          // The value runs to the end of its block, so it can carry a NUL and padding;
          // product_name cuts those off.
          out.strings.emplace_back(table_key, s.key, from_utf16(s.value));
          return true;
        });
      });
    }
    if (child.key == "VarFileInfo") {
      return for_each_child(child.children, [&](const Block& var) {
        if (var.key != "Translation") return true;
        // Each pair takes 4 bytes, so a value length of 8 gives two pairs. The smaller of the
        // stated length and the bytes present is used, which is why the reads below cannot fail.
        const std::size_t n = std::min<std::size_t>(var.value_length, var.value.size()) / 4;
        for (std::size_t i = 0; i < n; ++i) {
          std::uint16_t language = 0, code_page = 0;
          u16_at(var.value, 4 * i, language);
          u16_at(var.value, 4 * i + 2, code_page);
          out.translations.emplace_back(language, code_page);
        }
        return true;
      });
    }
    return true;
  });
  return ok ? Read::Ok : Read::Malformed;
}

}  // namespace

std::optional<std::uint64_t> Image::offset_of(std::uint32_t rva, std::uint32_t size) const {
  for (const auto& s : sections) {
    if (rva < s.virtual_address) continue;
    const std::uint64_t delta = rva - s.virtual_address;
    // Raw size is what counts, because only raw data has bytes in the file. With an address of
    // 0x1000, raw size 0x200 and raw offset 0x400, rva 0x1010 maps to 0x410, while 4 bytes at
    // 0x11FE would end at 0x202 and do not fit. The sums are 64-bit, so they cannot wrap.
    if (delta + size > s.raw_size) continue;
    const std::uint64_t off = std::uint64_t{s.raw_offset} + delta;
    if (!source || off + size > source->size()) return std::nullopt;
    return off;
  }
  return std::nullopt;
}

// The MemorySource holds a view and not a copy, hence the lifetime rule for the caller's bytes.
std::optional<Image> read_headers(Bytes bytes) { return read_headers(std::make_shared<MemorySource>(bytes)); }

std::optional<Image> read_headers(std::shared_ptr<const Source> source) {
  if (!source) return std::nullopt;
  Region file(*source, 0, source->size());
  std::uint8_t mz[2];
  if (source->size() < 64 || !file.bytes(0, 2, mz) || mz[0] != 'M' || mz[1] != 'Z') return std::nullopt;
  std::uint32_t pe = 0;
  if (!file.u32(0x3C, pe)) return std::nullopt;
  std::uint32_t signature = 0;
  if (!file.u32(pe, signature) || signature != 0x00004550u) return std::nullopt;
  const std::uint64_t coff = std::uint64_t{pe} + 4;
  std::uint16_t sections = 0, optional_size = 0, magic = 0;
  if (!file.u16(coff + 2, sections) || !file.u16(coff + 16, optional_size)) return std::nullopt;
  const std::uint64_t opt = coff + 20;
  if (!file.u16(opt, magic)) return std::nullopt;
  Image image;
  std::size_t count_at = 0;
  if (magic == 0x10b) {
    // The directory count sits at a different place in the 32-bit and the 64-bit optional header,
    // and the directories follow it directly.
    count_at = 92;
  } else if (magic == 0x20b) {
    count_at = 108;
    image.is_64_bit = true;
  } else {
    return std::nullopt;
  }
  std::uint32_t count = 0;
  // The size check also keeps the subtraction for `fitting` from wrapping.
  if (optional_size < count_at + 4 || !file.u32(opt + count_at, count)) return std::nullopt;
  const std::size_t dirs_at = count_at + 4;
  const std::size_t fitting = (optional_size - dirs_at) / 8;
  // The stated count is cut to what the optional header has room for. A 64-bit header of 240 bytes
  // has its directories at 112, so (240 - 112) / 8 = 16 fit.
  if (count > fitting) count = static_cast<std::uint32_t>(fitting);
  for (std::uint32_t i = 0; i < count; ++i) {
    DataDirectory d;
    if (!file.u32(opt + dirs_at + 8 * i, d.rva) || !file.u32(opt + dirs_at + 8 * i + 4, d.size)) return std::nullopt;
    image.directories.push_back(d);
  }
  if (sections > kMaxSections) return std::nullopt;
  // The section table starts after the stated size of the optional header, not after the last
  // directory read.
  const std::uint64_t table = opt + optional_size;
  for (std::uint16_t i = 0; i < sections; ++i) {
    const std::uint64_t at = table + 40 * std::uint64_t{i};
    Section s;
    if (!file.u32(at + 8, s.virtual_size) || !file.u32(at + 12, s.virtual_address) || !file.u32(at + 16, s.raw_size) ||
        !file.u32(at + 20, s.raw_offset))
      return std::nullopt;
    image.sections.push_back(s);
  }
  image.source = std::move(source);
  return image;
}

Read read_version_strings(const Image& image, VersionStrings& out) {
  if (image.directories.size() < 3) return Read::Absent;
  const DataDirectory dir = image.directories[2];
  if (dir.rva == 0 || dir.size == 0) return Read::Absent;
  const auto base = image.offset_of(dir.rva, dir.size);
  if (!base) return Read::Malformed;
  Region resources(*image.source, *base, dir.size);

  // Shared by the directories of every level, so a subdirectory that points back to the root or to
  // another one already read fails instead of being walked again.
  std::set<std::uint32_t> visited;
  // The entries of the directory at `off`; false when it does not fit or
  // was seen before.
  auto entries = [&](std::uint32_t off, std::vector<std::pair<std::uint32_t, std::uint32_t>>& list) {
    if (!visited.insert(off).second) return false;
    std::uint16_t named = 0, ids = 0;
    if (!resources.u16(std::uint64_t{off} + 12, named) || !resources.u16(std::uint64_t{off} + 14, ids)) return false;
    const std::size_t n = std::size_t{named} + ids;
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t name = 0, target = 0;
      if (!resources.u32(std::uint64_t{off} + 16 + 8 * i, name) ||
          !resources.u32(std::uint64_t{off} + 20 + 8 * i, target))
        return false;
      list.emplace_back(name, target);
    }
    return true;
  };

  std::vector<std::pair<std::uint32_t, std::uint32_t>> types;
  if (!entries(0, types)) return Read::Malformed;
  for (const auto& [type, type_target] : types) {
    if (type != kVersionType) continue;
    if (!(type_target & kSubdirectoryBit)) return Read::Malformed;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> names;
    if (!entries(type_target & ~kSubdirectoryBit, names)) return Read::Malformed;
    for (const auto& name : names) {
      if (!(name.second & kSubdirectoryBit)) return Read::Malformed;
      std::vector<std::pair<std::uint32_t, std::uint32_t>> languages;
      if (!entries(name.second & ~kSubdirectoryBit, languages)) return Read::Malformed;
      for (const auto& language : languages) {
        if (language.second & kSubdirectoryBit) return Read::Malformed;  // a fourth level
        std::uint32_t data_rva = 0, data_size = 0;
        if (!resources.u32(language.second, data_rva) || !resources.u32(std::uint64_t{language.second} + 4, data_size))
          return Read::Malformed;
        // The data address is an rva, unlike the directory targets, which are offsets into the
        // resources. It has to lie inside the resource directory, and the first two tests keep the
        // subtraction in the third from wrapping.
        if (data_rva < dir.rva || data_rva - dir.rva > resources.size() ||
            data_size > resources.size() - (data_rva - dir.rva))
          return Read::Malformed;
        // The root block's length is 16 bits: nothing past its reach is read.
        std::vector<std::uint8_t> data(std::min<std::size_t>(data_size, kMaxVersionData));
        if (!resources.bytes(data_rva - dir.rva, data.size(), data.data())) return Read::Malformed;
        // The first language of the first name decides the result; further ones are not looked at.
        return parse_version(Bytes(data), out);
      }
    }
    return Read::Absent;
  }
  return Read::Absent;
}

Read read_import_names(const Image& image, std::vector<std::string>& out) {
  if (image.directories.size() < 2) return Read::Absent;
  const DataDirectory dir = image.directories[1];
  if (dir.rva == 0 || dir.size == 0) return Read::Absent;
  const auto base = image.offset_of(dir.rva, dir.size);
  if (!base) return Read::Malformed;
  Region imports(*image.source, *base, dir.size);
  std::vector<std::uint32_t> names;
  bool terminated = false;
  // Descriptors are 20 bytes with the name address at 12. The bound counts whole descriptors only,
  // so a directory of 50 bytes is read as two.
  for (std::uint64_t count = 0; (count + 1) * 20 <= imports.size(); ++count) {
    std::uint32_t name = 0;
    if (!imports.u32(count * 20 + 12, name)) return Read::Malformed;  // the file shrank
    if (name == 0) {
      terminated = true;
      break;
    }
    names.push_back(name);
  }
  // Names are collected as addresses first, so `out` is still untouched when the terminator is
  // missing.
  if (!terminated) return Read::Absent;
  // The name texts may lie outside the import directory, so they need a region over the whole
  // source.
  Region file(*image.source, 0, image.source->size());
  for (const std::uint32_t name_rva : names) {
    // Only the first byte is mapped through the sections, since the length is not known before the
    // NUL is found. Names already added stay in `out` when a later one fails.
    const auto at = image.offset_of(name_rva, 1);
    if (!at) return Read::Malformed;
    std::string name;
    for (std::uint64_t end = *at;; ++end) {
      std::uint8_t c = 0;
      if (!file.u8(end, c)) return Read::Malformed;  // no NUL before the end
      if (c == 0) break;
      name.push_back(static_cast<char>(c));
    }
    out.push_back(std::move(name));
  }
  return Read::Ok;
}

std::optional<std::string> product_name(const VersionStrings& strings) {
  if (strings.translations.empty()) return std::nullopt;
  // The key is the outer loop, so a ProductName in any listed translation wins over a
  // FileDescription in the first one.
  for (const char* key : {"ProductName", "FileDescription"}) {
    for (const auto& [language, code_page] : strings.translations) {
      const std::string table = hex8(language, code_page);
      for (const auto& [t, k, v] : strings.strings) {
        if (t != table || k != key) continue;
        std::string_view value = v;
        if (auto nul = value.find('\0'); nul != std::string_view::npos) value = value.substr(0, nul);
        value = trim_white_space(value);
        if (!value.empty()) return std::string(value);
        // The first string with this table and key settles it: if it is blank, the search goes on
        // with the next translation, not with a duplicate.
        break;
      }
    }
  }
  return std::nullopt;
}

std::shared_ptr<const FileSource> FileSource::open(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the check below then turns
  // such a path away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct ::stat st {};
  // The check is made on the open descriptor, so it describes the very file that will be read even
  // if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    ::close(fd);
    return nullptr;
  }
  return std::shared_ptr<const FileSource>(new FileSource(fd, static_cast<std::uint64_t>(st.st_size)));
}

FileSource::~FileSource() { ::close(fd_); }

std::size_t FileSource::read(std::uint64_t off, std::size_t len, std::uint8_t* out) const {
  std::size_t got = 0;
  // pread may deliver less than asked or be interrupted, so the loop goes on until the buffer is
  // full. End of file and errors both end it with a short count, which Region treats as a failed
  // read.
  while (got < len) {
    const ssize_t n = ::pread(fd_, out + got, len - got, static_cast<off_t>(off + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace pq::game_folders::pe
