#include "cache_db/owned_list/carried.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "cache_db/owned_list/carried_runs.hpp"
#include "cache_db/owned_list/rows.hpp"
#include "core/in_ranges.hpp"
#include "core/large_pages.hpp"
#include "core/try.hpp"
#include "json/codec.hpp"

namespace pq::cache_db::owned_list {

namespace {

// The rows as read: their texts in runs, their times, and the first row that
// did not read. A row that does not read ends the list there; rows before
// it that do not carry over fail first, as they come first.
struct CarriedRows {
  // Stable places: a carrier works on a run while the next ones are added.
  std::deque<RowRun> runs;
  TextPile times;
  bool newest_first = true;
  std::size_t rows = 0;
  std::size_t payload_bytes = 0;
  std::optional<std::string> read_failure;
};

// The threads that carry a long list's runs over as the reader hands them
// over; the reader carries what is left once it has read every row.
class Carriers {
 public:
  explicit Carriers(std::size_t expected) {
    if (expected < kSharedRows) return;
    const unsigned threads = std::min(std::max(1u, std::thread::hardware_concurrency()), kMostThreads) - 1;
    for (unsigned i = 0; i < threads; ++i) {
      try {
        threads_.emplace_back([this] { carry(); });
      } catch (const std::system_error&) {
        break;  // no thread to spare: the reader carries the rest
      }
    }
  }
  Carriers(const Carriers&) = delete;
  Carriers& operator=(const Carriers&) = delete;
  ~Carriers() {
    queue_.close();
    join();
  }

  RunQueue& queue() { return queue_; }
  // Carries the runs no carrier took, then waits for the carriers.
  void finish() {
    carry();
    join();
  }

 private:
  void carry() {
    json::Transcoder transcoder;
    while (RowRun* run = queue_.take()) carry_run(*run, transcoder);
  }
  void join() {
    for (auto& thread : threads_)
      if (thread.joinable()) thread.join();
  }

  RunQueue queue_;
  std::vector<std::thread> threads_;
};

// Reads the rows in row id order into runs, each handed to QUEUE once full.
void read_runs(sql::Statement& stmt, std::size_t expected, CarriedRows& read, RunQueue& queue) {
  for (;;) {
    auto next = next_row_payload(stmt);
    if (!next) {
      read.read_failure = next.error();
      break;
    }
    if (!*next) break;
    const auto payload = &**next;
    if (read.runs.empty() || read.runs.back().payloads.size() == kRunRows) {
      if (!read.runs.empty()) queue.publish(read.runs.back());
      RowRun& run = read.runs.emplace_back();
      // The entries are all about as long as the first.
      run.payloads.reserve(kRunRows, payload->size() * kRunRows + payload->size() * kRunRows / 4);
    }
    read.runs.back().payloads.add(*payload);
    read.payload_bytes += payload->size();
    ++read.rows;
    keep_row_time(stmt, read.times, read.newest_first, expected);
  }
  if (!read.runs.empty()) queue.publish(read.runs.back());
  queue.close();
}

// The answer sized while the last runs are carried over: an entry carried
// over is about as long as its stored text, its images shown at a usual
// length for local copies' addresses; room to spare for longer.
void size_answer(std::string& out, const CarriedRows& read) {
  const std::size_t estimate = 2 + read.rows + read.payload_bytes + read.rows * 2 * kShownImageBytes;
  out.reserve(estimate + estimate / 8);
  ask_for_large_pages(out.data(), out.capacity());
  out.resize(estimate);
}

// Newest first; rows of one time keep their row id order.
std::vector<std::size_t> carried_order(const CarriedRows& read) {
  std::vector<std::size_t> order(read.rows);
  for (std::size_t i = 0; i < read.rows; ++i) order[i] = i;
  if (!read.newest_first)
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return read.times[a] > read.times[b]; });
  return order;
}

// The entries' images as shown, in the answer's order: each range's side
// text, and per entry its range of that text when it was decoded (then
// written there whole) and its size in the answer.
struct ShownEntries {
  std::vector<std::string> sides;
  std::vector<std::pair<std::size_t, std::size_t>> written;
  std::vector<std::size_t> sizes;
};

// Shows the images of the answer's entries FIRST to LAST into RANGE's side.
void show_carried_range(CarriedRows& read, const std::vector<std::size_t>& order, ImageTexts& images,
                        ShownEntries& entries, unsigned range, std::size_t first, std::size_t last) {
  std::string& side = entries.sides[range];
  ShowListImages shown{images, {}};
  for (std::size_t k = first; k < last; ++k) {
    const std::size_t row = order[k];
    RowRun& run = read.runs[row / kRunRows];
    const std::size_t i = row % kRunRows;
    if (!run.decoded.empty()) {
      auto decoded = std::lower_bound(run.decoded.begin(), run.decoded.end(), i,
                                      [](const auto& entry, std::size_t span) { return entry.first < span; });
      if (decoded != run.decoded.end() && decoded->first == i) {
        shown.show_in(decoded->second);
        const std::size_t from = side.size();
        json::Writer w(side);
        json::write(w, decoded->second);
        entries.written[k] = {from, side.size()};
        entries.sizes[k] = side.size() - from;
        continue;
      }
    }
    const Span& span = run.spans[i];
    std::size_t size = span.to - span.from;
    for (std::size_t m = span.first_mark; m < span.last_mark; ++m) {
      const Mark& mark = run.marks[m];
      const std::string_view reference = run.images[mark.image];
      if (const auto quoted = images.quoted(reference)) {
        run.shown[m] = {quoted->data(), 0, quoted->size()};
      } else {
        const std::size_t from = side.size();
        if (!shown.show(reference, side)) json::append_quoted(side, reference);
        run.shown[m] = {nullptr, from, side.size() - from};
      }
      size += run.shown[m].size - (mark.end - mark.begin);
    }
    entries.sizes[k] = size;
  }
}

// The entries' images shown first, each range of the answer's entries
// taking the images' own quoted texts where they have them and writing the
// rest into a side text of its own, with the entries that were decoded
// written there too: then every entry's place in the answer is known. A
// long list shares them out among a few threads, each its range, when the
// images may be asked from several threads at once.
ShownEntries show_carried_images(CarriedRows& read, const std::vector<std::size_t>& order, ImageTexts& images,
                                 unsigned ranges) {
  const std::size_t rows = read.rows;
  ShownEntries entries{std::vector<std::string>(ranges), std::vector<std::pair<std::size_t, std::size_t>>(rows),
                       std::vector<std::size_t>(rows)};
  for (auto& run : read.runs) run.shown.resize(run.marks.size());
  auto show_range = [&](unsigned range, std::size_t first, std::size_t last) {
    show_carried_range(read, order, images, entries, range, first, last);
  };
  if (ranges > 1 && images.ready_for_threads()) {
    in_ranges(rows, ranges, show_range);
  } else {
    for (unsigned range = 0; range < ranges; ++range)
      show_range(range, rows * range / ranges, rows * (range + 1) / ranges);
  }
  return entries;
}

// The entries copied into their places in OUT, by a few threads, each its
// range: '[', the entries each followed by a comma but the last, ']'.
void join_carried(std::string& out, const CarriedRows& read, const std::vector<std::size_t>& order,
                  const ShownEntries& entries, unsigned ranges) {
  const std::size_t rows = read.rows;
  const auto& sizes = entries.sizes;
  const auto& written = entries.written;
  std::vector<std::size_t> starts(rows + 1);
  std::size_t at = 1;
  for (std::size_t k = 0; k < rows; ++k) {
    starts[k] = at;
    at += sizes[k] + 1;
  }
  const std::size_t total = rows == 0 ? 2 : at;
  out.resize(total);
  out.front() = '[';
  out.back() = ']';
  char* const into = out.data();
  in_ranges(rows, ranges, [&](unsigned range, std::size_t first, std::size_t last) {
    const std::string& side = entries.sides[range];
    for (std::size_t k = first; k < last; ++k) {
      char* to = into + starts[k];
      if (k + 1 < rows) to[sizes[k]] = ',';
      if (written[k].second > written[k].first) {
        std::memcpy(to, side.data() + written[k].first, written[k].second - written[k].first);
        continue;
      }
      const std::size_t row = order[k];
      const RowRun& run = read.runs[row / kRunRows];
      const Span& span = run.spans[row % kRunRows];
      std::size_t from = span.from;
      for (std::size_t m = span.first_mark; m < span.last_mark; ++m) {
        const Mark& mark = run.marks[m];
        std::memcpy(to, run.text.data() + from, mark.begin - from);
        to += mark.begin - from;
        const ShownImage& image = run.shown[m];
        std::memcpy(to, image.quoted ? image.quoted : side.data() + image.from, image.size);
        to += image.size;
        from = mark.end;
      }
      std::memcpy(to, run.text.data() + from, span.to - from);
    }
  });
}

}  // namespace

Result<OwnedGamesAnswer> carried_answer(sql::Connection& conn, ImageTexts& images, bool told) {
  // Rows in row id order, their texts kept in runs as they come; each run
  // carried over (a long list's runs also on other threads while the rows
  // that follow are read); the entries then joined into the answer newest
  // first, by the times kept beside, with their images shown.
  PQ_TRY(const std::size_t expected, owned_rows_bound(conn));
  PQ_TRY_WITH(auto stmt, conn.prepare("SELECT list_payload, updated_at FROM owned_game ORDER BY rowid"),
              with_prefix("Failed to prepare library query: "));
  if (!told) images.expect(expected * 2);
  CarriedRows read;
  Carriers carriers(expected);
  read_runs(stmt, expected, read, carriers.queue());
  OwnedGamesAnswer answer;
  size_answer(answer.text, read);
  carriers.finish();
  for (auto& run : read.runs)
    if (run.failed) return err(std::move(run.failure));
  if (read.read_failure) return err(std::move(*read.read_failure));

  const std::vector<std::size_t> order = carried_order(read);
  const unsigned ranges = range_count(read.rows, kCopiedPerThread);
  const ShownEntries entries = show_carried_images(read, order, images, ranges);
  join_carried(answer.text, read, order, entries, ranges);
  answer.games = read.rows;
  return answer;
}

}  // namespace pq::cache_db::owned_list
