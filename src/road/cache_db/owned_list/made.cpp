#include "cache_db/owned_list/made.hpp"

#include <future>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "cache_db/owned_list/carried.hpp"
#include "cache_db/owned_list/rows.hpp"
#include "cache_db/owned_list/stored.hpp"
#include "cache_db/owned_list/stored_form.hpp"
#include "core/in_ranges.hpp"
#include "core/large_pages.hpp"
#include "core/try.hpp"
#include "json/writer.hpp"

namespace pq::cache_db::owned_list {

namespace {

// The copies read on a thread of their own, through a connection of their
// own (not while the held connection is inside a transaction, whose rows
// only it sees), while the answers are read, and shown there as IMAGES show
// them once their folder is known, when IMAGES may be asked from another
// thread; no future when they are to be read after the answers. IMAGES are
// not asked anything else until the future is ready.
std::future<Result<CarriedCopies>> read_copies_aside(const LocalCache& cache, ImageTexts& images, std::size_t expected,
                                                     bool counted) {
  std::future<Result<CarriedCopies>> carried;
  if (cache.held && *cache.held && cache.held->in_transaction()) return carried;
  LocalCache own = cache;
  own.held.reset();
  try {
    carried =
        std::async(std::launch::async, [own = std::move(own), &images, expected, counted]() -> Result<CarriedCopies> {
          PQ_TRY(auto copies_conn, open_cache_connection(own));
          auto copies = read_carried_copies(copies_conn, expected, counted);
          if (copies) show_carried_copies(*copies, images);
          return copies;
        });
  } catch (const std::system_error&) {
    // No thread to spare: read after the answers.
  }
  return carried;
}

// The copies the rows carry, taken into STORED's entries: the copies as
// read (none when they did not read: every image is then looked up),
// whether every image's copy was carried, and whether every image was shown
// with its copy already. IMAGES are told how many are not carried. Taken
// in place: the entries look into the copies from then on.
struct TakenCopies {
  std::optional<CarriedCopies> read;
  bool all_carried = false;
  bool all_shown = false;
};
void take_copies(TakenCopies& taken, std::future<Result<CarriedCopies>>& carried, sql::Connection& conn,
                 StoredAnswers& stored, ImageTexts& images, std::size_t expected, bool counted) {
  auto got = carried.valid() ? carried.get() : read_carried_copies(conn, expected, counted);
  if (got) taken.read.emplace(std::move(*got));
  const std::size_t unknown = taken.read ? take_carried_copies(stored, *taken.read) : stored.entries.size() * 2;
  if (unknown > 0) images.expect(unknown);
  taken.all_carried = taken.read && unknown == 0;
  taken.all_shown = taken.all_carried;
  for (const StoredEntry& entry : stored.entries)
    for (unsigned m = 0; taken.all_shown && m < entry.images; ++m) taken.all_shown = entry.ready[m] || !entry.copy[m];
}

// Image M of ENTRY as shown: from its carried copy when it is known, else by
// the lookup's texts where it has them, else written into SIDE.
ShownImage show_stored_image(const StoredEntry& entry, unsigned m, ImageTexts& images, std::string& side,
                             std::string& text, std::string& unescaped) {
  // The image as stored, without its marks: the reference written as the
  // answer writes it.
  const std::string_view quoted(entry.text + entry.begin[m] + 1, entry.end[m] - entry.begin[m] - 2);
  const std::string_view reference = stored_reference(quoted, unescaped);
  if (entry.known[m]) {
    const std::size_t from = side.size();
    const std::string_view path(entry.copy[m], entry.copy_size[m]);
    const auto how = entry.copy[m] ? images.copy_shown(reference, path, side) : ImageTexts::CopyShown{};
    return shown_from_copy(how, path, quoted, nullptr, from, side.size() - from);
  }
  if (const auto lookup = images.quoted(reference)) return {lookup->data(), 0, lookup->size()};
  text.clear();
  if (images.shown(reference, text)) {
    const std::size_t from = side.size();
    json::append_quoted(side, text);
    return {nullptr, from, side.size() - from};
  }
  return {quoted.data(), 0, quoted.size()};
}

// Each entry's images shown, in the answer's order (a long list shared out
// among a few threads, each its range, when the images may be asked from
// several at once): each range's side text, and into SIZES each entry's
// size in the answer.
std::vector<std::string> show_stored_images(StoredAnswers& stored, const std::vector<std::size_t>& order,
                                            ImageTexts& images, unsigned ranges, std::vector<std::size_t>& sizes) {
  const std::size_t rows = stored.entries.size();
  std::vector<std::string> sides(ranges);
  sizes.assign(rows, 0);
  auto show_range = [&](unsigned range, std::size_t first, std::size_t last) {
    std::string& side = sides[range];
    std::string text;
    std::string unescaped;
    for (std::size_t k = first; k < last; ++k) {
      StoredEntry& entry = stored.entries[order[k]];
      std::size_t size = entry.size;
      for (unsigned m = 0; m < entry.images; ++m) {
        if (!entry.ready[m]) entry.shown[m] = show_stored_image(entry, m, images, side, text, unescaped);
        size += entry.shown[m].written_size() - (entry.end[m] - entry.begin[m]);
      }
      sizes[k] = size;
    }
  };
  if (ranges > 1 && images.ready_for_threads()) {
    in_ranges(rows, ranges, show_range);
  } else {
    for (unsigned range = 0; range < ranges; ++range)
      show_range(range, rows * range / ranges, rows * (range + 1) / ranges);
  }
  return sides;
}

// ENTRY copied to TO, with its images as shown.
template <class To>
void copy_entry(const StoredEntry& entry, const std::string& side, To&& to) {
  std::size_t from = 0;
  for (unsigned m = 0; m < entry.images; ++m) {
    to(entry.text + from, entry.begin[m] - from);
    const ShownImage& image = entry.shown[m];
    to(image.quoted ? image.quoted : side.data() + image.from, image.size);
    if (image.tail) {
      to(image.tail, image.tail_size);
      to("\"", 1);
    }
    from = entry.end[m];
  }
  to(entry.text + from, entry.size - from);
}

// The entries copied into the answer by one thread, one after another, each
// block of stored texts given back once its entries are in the answer. Each
// byte of the answer is written once: a copy shared out among threads needs
// the answer's whole size set (and so written over with zeros) before they
// start, and took more processor time than these appends with no less wall
// time.
void copy_list(std::string& out, StoredAnswers& stored, const std::vector<std::size_t>& order,
               const std::vector<std::string>& sides) {
  const std::size_t rows = stored.entries.size();
  const auto ranges = static_cast<unsigned>(sides.size());
  std::vector<std::uint32_t> left(stored.blocks.size(), 0);
  for (const StoredEntry& entry : stored.entries) ++left[entry.block];
  out += '[';
  for (unsigned range = 0; range < ranges; ++range) {
    const std::string& side = sides[range];
    for (std::size_t k = rows * range / ranges; k < rows * (range + 1) / ranges; ++k) {
      if (k > 0) out += ',';
      const StoredEntry& entry = stored.entries[order[k]];
      copy_entry(entry, side, [&](const char* text, std::size_t size) { out.append(text, size); });
      if (--left[entry.block] == 0) stored.blocks[entry.block].release();
    }
  }
  out += ']';
}

}  // namespace

Result<OwnedGamesAnswer> made_answer(const LocalCache& cache, sql::Connection& conn, ImageTexts& images,
                                     std::size_t long_list_bytes, std::optional<std::int64_t>* changes) {
  if (changes) changes->reset();
  const bool counted = changes != nullptr;
  // The stored answers in row id order, copied as they come; then, newest
  // first by the times kept beside, each entry's images looked up, and the
  // entries copied into the answer, sized once, with their images. The
  // images whose copies the rows carry are shown from them; the others are
  // looked up.
  PQ_TRY(const std::size_t expected, owned_rows_bound(conn, "SELECT max(rowid) FROM owned_game_answer"));
  const bool copies = images.expect_copies(expected * 2);
  std::future<Result<CarriedCopies>> carried;
  if (copies) carried = read_copies_aside(cache, images, expected, counted);
  PQ_TRY(auto read, read_stored_answers(conn, expected, long_list_bytes, counted));
  if (!read) {
    // The images are asked here only once the copies' thread is done.
    if (carried.valid()) carried.wait();
    return carried_answer(conn, images, !copies);
  }
  StoredAnswers& stored = *read;
  const std::size_t rows = stored.entries.size();
  TakenCopies taken;
  if (copies) take_copies(taken, carried, conn, stored, images, expected, counted);

  // Images shown with their copies already leave nothing to share out.
  const unsigned ranges = taken.all_shown ? 1 : range_count(rows, kCopiedPerThread);
  const std::vector<std::size_t> order = newest_first_order(stored.times, stored.newest_first);
  std::vector<std::size_t> sizes;
  const std::vector<std::string> sides = show_stored_images(stored, order, images, ranges, sizes);

  OwnedGamesAnswer answer;
  std::string& out = answer.text;
  // '[', the entries each followed by a comma but the last, ']'.
  std::size_t total = rows == 0 ? 2 : 1;
  for (const std::size_t size : sizes) total += size + 1;
  out.reserve(total);
  ask_for_large_pages(out.data(), out.capacity());
  copy_list(out, stored, order, sides);
  answer.games = rows;
  if (changes && taken.all_carried && stored.changes && taken.read->changes == stored.changes)
    *changes = stored.changes;
  return answer;
}

}  // namespace pq::cache_db::owned_list
