#pragma once
// The made answer's reads: the stored answers in blocks of text, each entry
// with its images found, and the copies the answers carry.
#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "cache_db/owned_list/shown_images.hpp"
#include "core/large_pages.hpp"
#include "core/result.hpp"
#include "core/text_pile.hpp"
#include "sqlite/sqlite.hpp"

namespace pq::cache_db::owned_list {

// The stored answers are read into blocks of about this size, each entry
// whole in one, so a long list is never moved as it grows.
inline constexpr std::size_t kStoredBlockBytes = std::size_t{1} << 20;
// A short list of more than a few megabytes has its texts read into one
// block sized for the whole list from its first entry, at a large-page
// boundary (`kLargePageBytes`): taking the pages of fresh memory one fault at
// a time costs more than copying the texts into them (several times more on
// a virtual machine).

// A block of stored texts. Kept by the C library (a short list's, to be
// taken again at once), or mapped from the system and given back to it
// whole when released: as it comes (a long list's, each given back once its
// entries are in the answer) or at a large-page boundary, asked to live on
// large pages (a short list's of a few megabytes or more).
class TextBlock {
 public:
  enum class Kind { Kept, Mapped, Large };
  TextBlock(std::size_t bytes, Kind kind) : kind_(kind) {
    if (kind_ == Kind::Kept) {
      data_ = new char[bytes];
      capacity_ = bytes;
      return;
    }
    if (kind_ == Kind::Large) bytes = (bytes + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
    void* at = kind_ == Kind::Large
                   ? map_large_page_aligned(bytes)
                   : ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (!at || at == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(at);
    capacity_ = bytes;
  }
  TextBlock(TextBlock&& other) noexcept
      : kind_(other.kind_),
        data_(std::exchange(other.data_, nullptr)),
        size_(other.size_),
        capacity_(other.capacity_) {}
  TextBlock& operator=(TextBlock&&) = delete;
  ~TextBlock() { release(); }

  std::size_t room() const { return capacity_ - size_; }
  // Where TEXT is copied to, with room for it.
  const char* add(std::string_view text) {
    char* to = data_ + size_;
    std::memcpy(to, text.data(), text.size());
    size_ += text.size();
    return to;
  }
  void release() {
    if (data_ && kind_ != Kind::Kept)
      ::munmap(data_, capacity_);
    else
      delete[] data_;
    data_ = nullptr;
  }

 private:
  Kind kind_ = Kind::Kept;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// One stored answer as read: its text, and where its images lie in it (the
// opening and past the closing byte of each, its game's main image and
// icon), with each as shown once the images are looked up. An image whose
// copy the row carries is KNOWN: its registered copy's path is COPY (none
// when none is registered).
struct StoredEntry {
  const char* text = nullptr;
  std::size_t size = 0;
  std::uint32_t block = 0;
  std::uint8_t images = 0;
  std::array<std::uint32_t, 2> begin{};
  std::array<std::uint32_t, 2> end{};
  std::array<bool, 2> known{};
  std::array<const char*, 2> copy{};
  std::array<std::uint32_t, 2> copy_size{};
  // Whether SHOWN holds the image as shown already: its copy was shown as
  // soon as the copies were read.
  std::array<bool, 2> ready{};
  std::array<ShownImage, 2> shown{};
};

// Finds the images of ENTRY's text; false when they are not as stored.
bool find_stored_images(StoredEntry& entry);

// The list as stored in answer form, read in row id order; none when a row
// holds no stored answer (or not one as this program stores it), to be
// carried over from the list entries instead.
struct StoredAnswers {
  // The cache's count of changes to the answers and their copies, read in
  // the same snapshot as them; none when it could not be (the connection
  // was already inside a transaction).
  std::optional<std::int64_t> changes;
  std::vector<TextBlock> blocks;
  // Whether the list is long enough for its blocks to be mapped as they
  // come, each given back to the system once its entries are in the
  // answer: told by its first entry, the others all about as long.
  bool long_list = false;
  std::vector<StoredEntry> entries;
  TextPile times;
  bool newest_first = true;
  std::vector<std::int64_t> rowids;  // by entry
};

// Read with the change count in one snapshot when COUNTED (see StoredAnswers).
Result<std::optional<StoredAnswers>> read_stored_answers(sql::Connection& conn, std::size_t expected,
                                                         std::size_t long_list_bytes, bool counted);

// The copies the answers carry, in row id order: each row's two references
// and copies (a NULL one kept as such), and, once show_carried_copies ran,
// each registered copy as shown.
struct CarriedCopies {
  static constexpr std::size_t kTexts = 4;  // first reference, first copy, second reference, second copy
  std::optional<std::int64_t> changes;      // as StoredAnswers's
  std::vector<std::int64_t> rowids;
  TextPile texts;
  std::vector<bool> null;  // by text
  std::string_view text(std::size_t row, std::size_t at) const { return texts[kTexts * row + at]; }
  bool is_null(std::size_t row, std::size_t at) const { return null[kTexts * row + at]; }

  // By image (two a row), when shown: how each registered copy is shown,
  // the ones written whole in SIDE.
  std::vector<ShownCopy> shown;
  std::string side;
};

Result<CarriedCopies> read_carried_copies(sql::Connection& conn, std::size_t expected, bool counted);

// Each registered copy of COPIES shown as IMAGES show it, as the images of
// the entries that carry them would be; called where IMAGES may be asked
// from another thread than the answer's.
void show_carried_copies(CarriedCopies& copies, ImageTexts& images);

// Each stored entry's images whose copies COPIES carry for the references
// the entry holds: known, with their copies (and shown, when COPIES were);
// how many are not. The entries look into COPIES from then on.
std::size_t take_carried_copies(StoredAnswers& stored, const CarriedCopies& copies);

}  // namespace pq::cache_db::owned_list
