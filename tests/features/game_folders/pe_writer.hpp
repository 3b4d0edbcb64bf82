/*
 * Builds the image from the inside out, because sizes and offsets in outer parts depend on the
 * inner ones. A test sets the public fields and then calls bytes(), which changes nothing and can
 * be called again. The version strings become nested blocks, these are wrapped in a resource tree,
 * and the import descriptors with their names follow in the same section. The headers are filled
 * in last and placed in front of it. Numbers are written in little-endian order at fixed offsets.
 */
#pragma once
// Writes small Windows executables for tests: the headers, one section with
// an optional version resource and an optional import directory, and ways
// to break them.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pq::testing {

class PeWriter {
 public:
  // Becomes one string table, whose key is the language and code page in hex.
  struct Table {
    std::uint16_t language;
    std::uint16_t code_page;
    std::vector<std::pair<std::string, std::string>> strings;  // ASCII keys and values
  };

  bool pe32_plus = true;
  // Pairs of language and code page. When empty, the VarFileInfo block is left out altogether.
  // Like the tables, they are used only if with_version is set.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> translations;
  std::vector<Table> tables;
  bool with_version = false;
  std::vector<std::string> imports;
  // Without the terminator the 20 zero bytes that end the descriptor list are missing, and the
  // name text follows straight after the last descriptor.
  bool import_terminator = true;
  bool self_referencing_resources = false;  // the type directory points back at the root
  std::uint32_t import_size_extra = 0;      // the import directory claims more bytes than it has
  // Also sets the size of the optional header. Below 3 the resource entry is not written, and
  // below 2 the import entry is not either, although their data stays in the section.
  std::uint32_t data_directories = 16;

  std::string bytes() const {
    // The section is loaded at 0x1000 but stored at 0x400 in the file, so a reader has to
    // translate addresses: 0x1010 in memory is 0x410 in the file.
    const std::uint32_t section_rva = 0x1000, section_raw = 0x400;
    std::string section;
    std::uint32_t resource_size = 0;
    if (with_version) {
      // The resources must come first in the section, because their directory entry points at its
      // very start.
      section = resources(section_rva);
      resource_size = static_cast<std::uint32_t>(section.size());
    }
    pad(section);
    const std::uint32_t import_at = static_cast<std::uint32_t>(section.size());
    std::uint32_t import_size = 0;
    if (!imports.empty()) {
      const std::size_t n = imports.size() + (import_terminator ? 1 : 0);
      std::string names;
      // The names follow all n descriptors, terminator included. Two imports with a terminator put
      // them 60 bytes after import_at.
      const std::uint32_t names_at = import_at + static_cast<std::uint32_t>(20 * n);
      std::string descriptors;
      for (const auto& name : imports) {
        std::string d(20, '\0');
        // Offset 12 of a descriptor is the address of the DLL name. The other fields stay zero, so
        // no imported functions are described.
        put32(d, 12, section_rva + names_at + static_cast<std::uint32_t>(names.size()));
        descriptors += d;
        names += name;
        names += '\0';
      }
      if (import_terminator) descriptors += std::string(20, '\0');
      // Covers the descriptors but not the names behind them. The extra amount is added to the
      // claimed size only and no bytes are written for it.
      import_size = static_cast<std::uint32_t>(descriptors.size()) + import_size_extra;
      section += descriptors + names;
    }
    pad(section);

    std::string out(section_raw, '\0');
    out[0] = 'M';
    out[1] = 'Z';
    // The DOS header gives the position of the PE signature at 0x3C.
    put32(out, 0x3C, 0x80);
    put32(out, 0x80, 0x00004550);
    const std::size_t coff = 0x84;
    put16(out, coff, pe32_plus ? 0x8664 : 0x14c);
    put16(out, coff + 2, 1);
    // The directory count lies 16 bytes further on in PE32+. With 16 directories its optional
    // header is 108 + 4 + 128 = 240 bytes, so the section table starts at 152 + 240 = 392, within
    // the 1024 bytes kept for headers.
    const std::uint16_t count_at = pe32_plus ? 108 : 92;
    const std::uint16_t optional_size = static_cast<std::uint16_t>(count_at + 4 + 8 * data_directories);
    put16(out, coff + 16, optional_size);
    const std::size_t opt = coff + 20;
    put16(out, opt, pe32_plus ? 0x20b : 0x10b);
    put32(out, opt + count_at, data_directories);
    const std::size_t dirs = opt + count_at + 4;
    if (data_directories > 1 && import_size) {
      put32(out, dirs + 8, section_rva + import_at);
      put32(out, dirs + 12, import_size);
    }
    if (data_directories > 2 && resource_size) {
      put32(out, dirs + 16, section_rva);
      put32(out, dirs + 20, resource_size);
    }
    const std::size_t table = opt + optional_size;
    // The length is passed explicitly, as the literal contains zero bytes that would otherwise end
    // it.
    out.replace(table, 8, ".rsrc\0\0\0", 8);
    put32(out, table + 8, static_cast<std::uint32_t>(section.size()));
    put32(out, table + 12, section_rva);
    put32(out, table + 16, static_cast<std::uint32_t>(section.size()));
    put32(out, table + 20, section_raw);
    return out + section;
  }

 private:
  static void put16(std::string& s, std::size_t at, std::uint32_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
  }
  static void put32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  // Aligns relative to the start of the string. Nested blocks stay aligned because each child is
  // appended at a multiple of four.
  static void pad(std::string& s) {
    while (s.size() % 4) s += '\0';
  }
  static std::string utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
      out += c;
      out += '\0';
    }
    return out;
  }
  // length, value length, type, key, padding, value, padding, children
  static std::string block(const std::string& key, const std::string& value, std::uint16_t value_length,
                           std::uint16_t type, const std::vector<std::string>& children) {
    std::string b(6, '\0');
    b += utf16(key) + std::string(2, '\0');
    // "Translation" takes 6 + 22 + 2 = 30 bytes, so two zero bytes go in before the value.
    pad(b);
    b += value;
    pad(b);
    for (const auto& c : children) {
      b += c;
      pad(b);
    }
    // Written last, when the size with all children is known. It includes the padding at the end.
    put16(b, 0, static_cast<std::uint32_t>(b.size()));
    put16(b, 2, value_length);
    put16(b, 4, type);
    return b;
  }
  static std::string hex(std::uint16_t language, std::uint16_t code_page) {
    static const char* digits = "0123456789ABCDEF";
    std::uint32_t v = (std::uint32_t{language} << 16) | code_page;
    std::string out(8, '0');
    // Fills from the last digit backwards: language 0x0409 with code page 1200 gives "040904B0".
    for (int i = 0; i < 8; ++i) out[7 - i] = digits[(v >> (4 * i)) & 15];
    return out;
  }
  std::string version_blob() const {
    std::vector<std::string> string_tables;
    for (const auto& t : tables) {
      std::vector<std::string> strings;
      // For text, the value length counts UTF-16 units including the final zero, not bytes.
      for (const auto& [k, v] : t.strings)
        strings.push_back(block(k, utf16(v) + std::string(2, '\0'), static_cast<std::uint16_t>(v.size() + 1), 1, {}));
      string_tables.push_back(block(hex(t.language, t.code_page), "", 0, 1, strings));
    }
    std::vector<std::string> children{block("StringFileInfo", "", 0, 1, string_tables)};
    if (!translations.empty()) {
      std::string value;
      for (const auto& [language, code_page] : translations) {
        std::string four(4, '\0');
        put16(four, 0, language);
        put16(four, 2, code_page);
        value += four;
      }
      // Binary data has type 0 and its value length is in bytes, four for each pair.
      std::string var = block("Translation", value, static_cast<std::uint16_t>(value.size()), 0, {});
      children.push_back(block("VarFileInfo", "", 0, 1, {var}));
    }
    std::string fixed(52, '\0');
    put32(fixed, 0, 0xFEEF04BD);
    return block("VS_VERSION_INFO", fixed, 52, 0, children);
  }
  // Root (type 16) -> name 1 -> language 0x409 -> data entry -> version data.
  std::string resources(std::uint32_t section_rva) const {
    // 24 bytes: a 16-byte directory header that announces one numbered entry, then that entry with
    // its id and target.
    auto directory = [](std::uint32_t id, std::uint32_t target) {
      std::string d(24, '\0');
      put16(d, 14, 1);
      put32(d, 16, id);
      put32(d, 20, target);
      return d;
    };
    // Offsets from the start of the resources: three directories of 24 bytes, a data entry of 16
    // at 72, and the version data at 88.
    const std::uint32_t level2 = 24, level3 = 48, data_entry = 72, data = 88;
    std::string blob = version_blob();
    // The high bit marks a target as another directory. With offset 0 the entry leads back to the
    // root, so a reader without a depth limit would go round forever.
    std::string r = directory(16, 0x80000000u | (self_referencing_resources ? 0 : level2));
    r += directory(1, 0x80000000u | level3);
    r += directory(0x409, data_entry);
    std::string entry(16, '\0');
    // Unlike the directory targets, this is an address in the loaded image and needs the section
    // address added.
    put32(entry, 0, section_rva + data);
    put32(entry, 4, static_cast<std::uint32_t>(blob.size()));
    r += entry;
    r += blob;
    return r;
  }
};

}  // namespace pq::testing
