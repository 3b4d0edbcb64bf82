#pragma once
// A bounds-checked reader of Windows executables (PE/COFF, 32- and 64-bit)
// over read-only bytes, in memory or read from a file piece by piece: the version resource's translations and strings,
// and the names of the imported libraries. Every offset and size is checked against the bytes; the resource walk stops
// at its three levels and visits no directory twice; the import walk stays inside the import directory.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace pq::game_folders::pe {

using Bytes = std::span<const std::uint8_t>;

// Absent: a well-formed image without the thing asked for. Malformed: the
// image's structures point outside the bytes or contradict themselves.
enum class Read { Ok, Absent, Malformed };

struct Section {
  std::uint32_t virtual_address = 0;
  std::uint32_t virtual_size = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t raw_offset = 0;
};

struct DataDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

// Where an image's bytes come from.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  // Copies up to `len` bytes at `off` to `out` and answers how many; fewer
  // only past the end (of the bytes, or of a file that shrank meanwhile).
  virtual std::size_t read(std::uint64_t off, std::size_t len, std::uint8_t* out) const = 0;
};

// A file read with bounded positioned reads, never mapped: a file that
// another program truncates while it is read reads as a truncated image.
class FileSource final : public Source {
 public:
  // None when the path is not a non-empty regular file that opens.
  static std::shared_ptr<const FileSource> open(const std::filesystem::path& path);
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  ~FileSource() override;
  std::uint64_t size() const override { return size_; }
  std::size_t read(std::uint64_t off, std::size_t len, std::uint8_t* out) const override;

 private:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::uint64_t size_;
};

struct Image {
  std::shared_ptr<const Source> source;
  bool is_64_bit = false;
  std::vector<DataDirectory> directories;
  std::vector<Section> sections;

  // The file offset of an address, when the whole range of `size` bytes
  // lies inside one section's raw data and inside the bytes.
  std::optional<std::uint64_t> offset_of(std::uint32_t rva, std::uint32_t size) const;
};

// The headers: "MZ", the "PE\0\0" signature, the file header, a 32- or 64-bit
// optional header with its data directories, and the section table. None
// when the bytes are not such an image. The bytes must outlive the image.
std::optional<Image> read_headers(Bytes bytes);
std::optional<Image> read_headers(std::shared_ptr<const Source> source);

struct VersionStrings {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> translations;  // (language, code page)
  // (table key in lower-case hex, e.g. "040904b0", string key, value)
  std::vector<std::tuple<std::string, std::string, std::string>> strings;
};

// The version resource (type 16) of the resource directory (entry 2).
Read read_version_strings(const Image& image, VersionStrings& out);
// The library names of the import directory (entry 1), in descriptor order,
// as the bytes hold them; nothing when the directory has no terminating
// descriptor (name field 0).
Read read_import_names(const Image& image, std::vector<std::string>& out);

// "ProductName", else "FileDescription", looked up per translation in order;
// cut at the first NUL and trimmed. None without a translation list.
std::optional<std::string> product_name(const VersionStrings& strings);

}  // namespace pq::game_folders::pe
