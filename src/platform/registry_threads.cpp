#include "platform/registry_threads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/stack_thread.hpp"
#include "platform/registry_parser.hpp"
#include "platform/registry_store.hpp"
#include "platform/registry_threads_choice.hpp"

namespace pq::platform::detail {

namespace {

// A large text is read in ranges by several threads, each range into a store
// of its own (but the first, read into the registry's); the stores are taken
// into the registry's in the text's order (RegistryStore::merge). A range
// starts at a key line, so that no key's values are split; at one that no
// byte list running on over lines (which takes in whatever lines follow a
// backslash) can take in.

// Bytes of a text in memory or of a file, a window at a time: for finding
// where to cut it.
class TextWindows {
 public:
  explicit TextWindows(std::string_view text) : text_(text), size_(text.size()) {}
  TextWindows(int fd, std::size_t size) : fd_(fd), size_(size) {}

  std::size_t size() const { return size_; }
  // Up to `n` bytes from `at` on; fewer at the end, or where a file was cut
  // short. Valid until the next window is asked for.
  std::string_view at(std::size_t at, std::size_t n) {
    if (at >= size_) return {};
    n = std::min(n, size_ - at);
    if (fd_ < 0) return text_.substr(at, n);
    buffer_.resize(n);
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd_, buffer_.data() + got, n - got, static_cast<off_t>(at + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    return {buffer_.data(), got};
  }

 private:
  std::string_view text_;
  int fd_ = -1;
  std::size_t size_ = 0;
  std::string buffer_;
};

constexpr std::size_t cut_window = 64u << 10;
// The windows a cut is looked for in: a key line mostly comes within a few
// hundred bytes, and every cut is looked for before the first range is read.
constexpr std::size_t cut_search_window = 2u << 10;
// How far before a cut's offset its search starts, to see the line before
// its first key line whole (where that line is longer, the cut moves on to
// a key line after one seen whole).
constexpr std::size_t cut_lookback = 1u << 10;

// The format of the first line of the text from `from` on that is not blank
// and where the line after it starts (`body`); false when that line is not
// in the first window or names no format.
bool first_line(TextWindows& text, std::size_t from, Format& format, std::size_t& body) {
  const std::string_view head = text.at(from, cut_window);
  for (std::size_t i = 0;;) {
    const std::size_t lf = head.find('\n', i);
    if (lf == std::string_view::npos) return false;
    std::string_view line = head.substr(i, lf - i);
    i = lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) line.remove_prefix(1);
    if (line.empty()) continue;
    format = format_of(line);
    body = from + i;
    return format != Format::Unknown;
  }
}

// What a line (without its line feed) does to a byte list running on over
// lines, whatever came before it: it ends any, or goes on with one (it ends
// in a backslash), or is blank and leaves it as it was (a list whose line
// ends in two backslashes goes on past a blank line).
enum class ListLine { blank, ends, goes_on };
ListLine list_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) line.remove_prefix(1);
  if (line.empty()) return ListLine::blank;
  return continues(line) ? ListLine::goes_on : ListLine::ends;
}

// The first offset in [from, until) where a range may start: just after a
// line feed, at a '[', the last line before it that is not blank ending any
// byte list. `until` when there is none. `body - 1` is the line feed that
// ends the text's first line.
std::size_t find_cut(TextWindows& text, std::size_t from, std::size_t until, std::size_t body) {
  std::size_t at = std::max(body - 1, from > cut_lookback ? from - cut_lookback : 0);
  bool at_line_feed = at == body - 1;
  // What the lines seen whole so far leave: unknown until one is.
  enum { unknown, ended, going_on } lists = at_line_feed ? ended : unknown;
  while (at < until) {
    const std::string_view window = text.at(at, cut_search_window);
    std::size_t last = at_line_feed ? 0 : std::string_view::npos;  // the last line feed seen
    for (std::size_t i = window.find('\n', at_line_feed ? 1 : 0); i != std::string_view::npos;
         i = window.find('\n', i + 1)) {
      if (i + 1 == window.size()) break;  // what follows is in the next window
      if (last != std::string_view::npos) {
        const ListLine line = list_line(window.substr(last + 1, i - last - 1));
        if (line != ListLine::blank) lists = line == ListLine::ends ? ended : going_on;
      }
      last = i;
      const std::size_t cut = at + i + 1;
      if (cut >= until) return until;
      if (cut >= from && lists == ended && window[i + 1] == '[') return cut;
    }
    if (window.size() < cut_search_window) return until;  // the text ends in this window
    // On from the last line feed seen, or past a line longer than a window.
    if (last != std::string_view::npos && last > 0) {
      at += last;
      at_line_feed = true;
    } else {
      at += window.size();
      at_line_feed = false;
      lists = unknown;
    }
  }
  return until;
}

// Where the ranges of the text from `from` on start: there, then at the
// first place each offset of `near` (or after) where a range may start.
// One range when the text's format is not known from its first window.
std::vector<std::size_t> plan_ranges(TextWindows& text, std::size_t from, std::span<const std::size_t> near,
                                     Format& format) {
  std::vector<std::size_t> starts{from};
  std::size_t body = 0;
  if (near.empty() || !first_line(text, from, format, body)) return starts;
  std::vector<std::size_t> points(near.begin(), near.end());
  std::sort(points.begin(), points.end());
  for (std::size_t k = 0; k < points.size(); ++k) {
    const std::size_t start = std::max(points[k], starts.back() + 1);
    const std::size_t until = k + 1 < points.size() ? std::max(points[k + 1], start) : text.size();
    if (const std::size_t cut = find_cut(text, start, until, body); cut < until) starts.push_back(cut);
  }
  return starts;
}

// A text of at least two of `least_range` is read in ranges on up to
// most_threads threads, one processor at least left to the rest of the
// program and the machine (the load is short, and each thread more shortens
// it). After the first ones the ranges get smaller as the text goes on, each
// a share of what is left (`range_share` of it for each thread), down to
// `last_range`: the threads, which take them as they come free, go on with
// long ones, and whichever is held up (started late, taken off its
// processor) holds up the others at the end for a short one only. The first
// ranges, one for each thread, which the threads start on all at once, grow
// from one to the next up to such a share of the whole text (the k-th of N
// threads' is k / N of it, `first_least` at least): they end one after the
// other, so that each is ready to be taken into the tree while the next are
// read, and the joins do not all wait on the last of them.
constexpr std::size_t least_range = 1u << 20;
constexpr std::size_t last_range = 128u << 10;
constexpr std::size_t first_least = 64u << 10;
constexpr std::size_t range_share = 2;
constexpr std::size_t most_threads = 12;

// A thread's least share of a text cut by its size: a load finds the keys
// and where their values are, about 1.5 MiB a millisecond on one thread
// (the keys' tree taking most of it), and a thread more costs its start and
// its range's join into the tree.
constexpr std::size_t least_share = 2u << 20;

// However many processors are free, no more threads than one for each
// `share_per_thread` of the text (two at least, for a text of two shares):
// past that each thread more cost some 0.7 ms of processor time (its start,
// its range's join, the tree's records written from one more processor) and
// saved under 0.1 ms of wall time. On a 20 MiB text: five threads 4.8 ms,
// 20.2 ms of processor time; ten 4.6 ms, 23.5 ms.
constexpr std::size_t share_per_thread = 4u << 20;

// The threads for cuts given by the caller: every processor but one.
std::size_t threads_to_use() {
  const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(processors - 1, 1, most_threads);
}

// The threads a text of `size` bytes, read from `from` on, is read on.
std::size_t threads_for(std::size_t from, std::size_t size) {
  const std::size_t length = size > from ? size - from : 0;
  const std::size_t by_cost = std::max<std::size_t>(2, length / share_per_thread);
  return detail::parse_threads_for(length, least_share, std::min(most_threads, by_cost));
}

// The offsets near which a text of `size` bytes, read from `from` on, is cut
// for `threads` threads.
std::vector<std::size_t> cuts_for(std::size_t from, std::size_t size, std::size_t threads) {
  const std::size_t length = size > from ? size - from : 0;
  std::vector<std::size_t> near;
  if (threads < 2 || length < 2 * least_range) return near;
  const std::size_t first_share = length / (range_share * threads);
  for (std::size_t at = from, left = length;;) {
    const std::size_t k = near.size();
    const std::size_t range = k < threads ? std::max(first_share * (k + 1) / threads, first_least)
                                          : std::max(left / (range_share * threads), last_range);
    if (left < range + last_range) return near;
    at += range;
    left -= range;
    near.push_back(at);
  }
}

// The helper threads' stacks. The C library keeps the stacks of ended
// threads for the next ones, up to some tens of megabytes in all: every one
// of these, but only a few of its default stacks. On default stacks every
// load mapped most of its helpers' stacks anew, and mapping memory waits on
// the page faults of the threads already reading: making eleven helpers took
// about 1.8 ms instead of 0.4.
constexpr std::size_t helper_stack = 1u << 20;

// Reads the ranges starting at `starts` (the last ending at `end`) into
// `store`: the first into it straight away, each of the others into a store
// of its own, taken into `store` in the text's order. The ranges are read by
// this thread and up to `threads` - 1 others, each taking the next
// range not yet taken. This thread alone takes the ranges into the registry's
// tree, each read range whose turn it is, after each range it reads and once
// the others are done: the tree's upper keys and its subkey table, which
// every join writes, then stay in one processor's cache. When the threads
// took turns at the joins (whichever had just read a range), each join first
// fetched them from the processor that joined last: 3 % more processor time
// a load of a 20 MiB text on five threads, and no shorter in wall time.
// `lines(from, to)` gives a range's lines. A range cut short (its file shrank
// while being read) ends the text: the ranges after it are dropped. Gives
// whether the ranges read said "#arch=win32".
template <class Lines>
bool read_ranges(detail::RegistryStore& store, RegistryRoot root, Format format, std::span<const std::size_t> starts,
                 std::size_t end, std::size_t threads, Lines&& lines) {
  const std::size_t n = starts.size();
  struct Range {
    std::unique_ptr<detail::RegistryStore> store;
    bool arch32 = false;
    bool cut = false;
    std::exception_ptr failed;
    std::atomic<bool> done{false};
  };
  std::vector<Range> ranges(n);
  std::atomic<std::size_t> next{0};
  // What a thread keeps from range to range: the blocks the keys and values
  // of its ranges but the first go into (kept by `store`) and its read
  // buffer. The first range and what the joins add go into the registry's
  // own blocks.
  struct Reader {
    detail::RegistryBlocks* blocks;
    LineSource::Buffer buffer;
  };
  auto read = [&](std::size_t k, Reader& reader) {
    Range& range = ranges[k];
    try {
      const std::size_t to = k + 1 < n ? starts[k + 1] : end;
      if (k) {
        range.store = std::make_unique<detail::RegistryStore>(reader.blocks);
        range.store->list_made = true;
        range.store->index.take_tables_from(&range.store->bytes);
        range.store->made_keys.take_pieces_from(&reader.blocks->share);
      }
      detail::RegistryStore& into = k ? *range.store : store;
      // The registry's tree takes in every range: sized for the whole text
      // (its subkey table otherwise grows through every size, each time
      // while a join holds up the ranges after it).
      if (!k) into.expect_text(end - starts[0]);
      auto source = lines(starts[k], to);
      source.lend(std::move(reader.buffer));
      Parser p{into, root};
      if (k) p.format = format;
      p.run(source);
      reader.buffer = source.give_back();
      range.arch32 = p.arch32;
      range.cut = source.cut();
    } catch (...) {
      range.failed = std::current_exception();
    }
    range.done.store(true);
  };

  // The joins, on this thread only: `joined` ranges are in the tree;
  // `stopped` once one failed or was cut short (the ranges after it are
  // neither read nor taken in).
  std::size_t joined = 0;
  bool stopped = false;
  bool arch32 = false;
  std::exception_ptr failed;
  auto join_ready = [&] {
    while (!stopped && joined < n && ranges[joined].done.load()) {
      Range& range = ranges[joined];
      if (range.failed) {
        failed = range.failed;
        stopped = true;
        break;
      }
      try {
        if (joined) store.merge(std::move(range.store));
      } catch (...) {
        failed = std::current_exception();
        stopped = true;
        break;
      }
      arch32 = arch32 || range.arch32;
      ++joined;
      if (range.cut) stopped = true;
    }
    if (stopped) next.store(n);
  };
  auto read_on = [&](Reader& reader, bool joins) {
    for (std::size_t k; (k = next.fetch_add(1)) < n;) {
      read(k, reader);
      if (joins) join_ready();
    }
  };

  const std::size_t helpers = std::min(std::max<std::size_t>(threads, 1), n) - 1;
  const std::size_t length = end - starts[0];
  detail::BlockPool* pool = nullptr;
  if (helpers && length >= detail::huge_page) {
    // The tree mostly takes about twice the text, and each of the arenas a
    // block more; beyond that the arenas map their own.
    pool = store.pools
               .emplace_back(std::make_unique<detail::BlockPool>(2 * length + 2 * (helpers + 2) * detail::huge_page))
               .get();
    store.blocks.start_large(pool);
  }
  std::vector<Reader> readers;
  readers.reserve(helpers + 1);
  for (std::size_t t = 0; t < helpers + 1; ++t) {
    auto& blocks = store.kept.emplace_back(std::make_unique<detail::RegistryBlocks>());
    if (length >= detail::huge_page) blocks->start_large(pool);
    readers.push_back({blocks.get(), {}});
  }
  {
    std::vector<std::unique_ptr<StackThread>> threads;
    threads.reserve(helpers);
    for (std::size_t t = 1; t < readers.size(); ++t) {
      try {
        threads.push_back(
            std::make_unique<StackThread>(helper_stack, [&read_on, &reader = readers[t]] { read_on(reader, false); }));
      } catch (const std::system_error&) {
        break;  // no more threads: the others read the rest
      }
    }
    read_on(readers[0], true);
  }
  // Every thread is done: what is left to take in is taken in here.
  join_ready();
  if (failed) std::rethrow_exception(failed);
  return arch32;
}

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

// A copy of `text` that `store` keeps.
std::string_view keep_text(detail::RegistryStore& store, std::string_view text) {
  if (text.empty()) return {};
  auto* at = reinterpret_cast<char*>(store.texts.emplace_back(new_block(text.size())).get());
  std::memcpy(at, text.data(), text.size());
  return {at, text.size()};
}

}  // namespace

// Loads `text` cut near `near`, or by its size when there is none.
std::size_t load_text_into(detail::RegistryStore& store, std::string_view text, RegistryRoot root,
                           const std::span<const std::size_t>* near) {
  std::string converted;
  std::size_t from = 0;
  std::vector<std::size_t> by_size;
  std::size_t threads = 1;
  const bool utf16 = text.starts_with("\xFF\xFE");
  if (utf16) {
    converted = utf16le_to_utf8(text.substr(2));
    text = converted;
    near = nullptr;  // read whole
  }
  // The keys' values are read from the text later: the store keeps it.
  text = keep_text(store, text);
  if (!utf16) {
    if (text.starts_with("\xEF\xBB\xBF")) from = 3;
    threads = near ? threads_to_use() : threads_for(from, text.size());
    if (!near) by_size = cuts_for(from, text.size(), threads);
  }
  TextWindows windows(text);
  Format format = Format::Unknown;
  const auto starts = plan_ranges(windows, from, near ? *near : std::span<const std::size_t>(by_size), format);
  const bool arch32 = read_ranges(store, root, format, starts, text.size(), threads,
                                  [&](std::size_t a, std::size_t b) { return LineSource(text.substr(a, b - a)); });
  if (arch32) store.arch32 = true;
  return starts.size();
}

Result<std::size_t> load_file_into(detail::RegistryStore& store, const std::filesystem::path& file, RegistryRoot root,
                                   std::size_t cap, const std::span<const std::size_t>* near) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(file.string() + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return err(file.string() + ": not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > cap) return err(file.string() + ": larger than the registry file limit");
  // Read as it was when opened: a file that grows meanwhile is read no
  // further, one cut short as far as it goes.
  const auto size = static_cast<std::size_t>(st.st_size);
  TextWindows windows(fd, size);
  const std::string head(windows.at(0, 3));
  if (head.starts_with("\xFF\xFE")) {
    // UTF-16 export text is converted whole.
    LineSource all(fd, 0, size);
    return load_text_into(store, all.take_all(), root, nullptr);
  }
  const std::size_t from = head == "\xEF\xBB\xBF" ? 3 : 0;
  std::vector<std::size_t> by_size;
  const std::size_t threads = near ? threads_to_use() : threads_for(from, size);
  if (!near) by_size = cuts_for(from, size, threads);
  Format format = Format::Unknown;
  const auto starts = plan_ranges(windows, from, near ? *near : std::span<const std::size_t>(by_size), format);
  // Read into memory the store keeps, where the keys' values are read from
  // later.
  char* const kept = size ? reinterpret_cast<char*>(store.texts.emplace_back(new_block(size)).get()) : nullptr;
  const bool arch32 = read_ranges(store, root, format, starts, size, threads,
                                  [&](std::size_t a, std::size_t b) { return LineSource(fd, a, b - a, kept + a); });
  if (arch32) store.arch32 = true;
  return starts.size();
}

}  // namespace pq::platform::detail
