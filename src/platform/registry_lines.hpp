#pragma once
// The registry export text's lines, inside the platform library only: a text
// in memory or a file read a piece at a time, its format named by its first
// line, and the lines a byte list goes on over. Read line by line by the
// parser (registry_parser.cpp), so kept inline.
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

// Whether `s` has `p` at `i`; `p` is short and known here, so no call.
template <std::size_t N>
bool starts_with(std::string_view s, std::size_t i, const char (&p)[N]) {
  if (i + (N - 1) > s.size()) return false;
  for (std::size_t k = 0; k + 1 < N; ++k)
    if (s[i + k] != p[k]) return false;
  return true;
}

enum class Format { Unknown, Wine, Export4, Export5 };

// The format a text's first line (trimmed, not blank) names.
inline Format format_of(std::string_view first_line) {
  if (first_line == "WINE REGISTRY Version 2") return Format::Wine;
  if (first_line == "REGEDIT4") return Format::Export4;
  if (first_line == "Windows Registry Editor Version 5.00") return Format::Export5;
  return Format::Unknown;
}

// Byte lists go on over lines that end in a backslash.
inline bool continues(std::string_view l) {
  while (!l.empty() && (l.back() == ' ' || l.back() == '\t')) l.remove_suffix(1);
  return !l.empty() && l.back() == '\\';
}

// The lines of a text in memory, or of a file read a piece at a time: into
// one buffer, or (`into`) into memory of the caller's that takes the whole of
// what is read, where the lines stay. A line stays valid until the next is
// asked for, or for as long as the text or `into` lives.
class LineSource {
 public:
  explicit LineSource(std::string_view text) : text_(text) {}
  // Up to `limit` bytes of `fd` from `offset` on.
  LineSource(int fd, std::size_t offset, std::size_t limit) : fd_(fd), offset_(offset), limit_(limit) {}
  // The same, read into `into` (room for `limit` bytes).
  LineSource(int fd, std::size_t offset, std::size_t limit, char* into)
      : text_(into, 0), fd_(fd), offset_(offset), limit_(limit), into_(into) {}

  // The next line, without its line feed; false at the end. The line feeds
  // are found 64 bytes at a time, as bits, and the lines given from those:
  // most lines are short.
  [[gnu::always_inline]] bool next(std::string_view& line) {
    for (;;) {
      if (feeds_) {
        const std::size_t at = feeds_at_ + static_cast<std::size_t>(std::countr_zero(feeds_));
        feeds_ &= feeds_ - 1;
        line = std::string_view(text_.data() + pos_, at - pos_);
        pos_ = at + 1;
        return true;
      }
      // No line feed in [pos_, scanned_).
      if (scanned_ + 64 <= text_.size()) {
        feeds_at_ = scanned_;
        feeds_ = line_feeds_of_64(text_.data() + scanned_);
        scanned_ += 64;
        continue;
      }
      const std::size_t rest = text_.size() - scanned_;
      if (const std::size_t at = find_line_feed(text_.data() + scanned_, rest); at < rest) {
        const std::size_t end = scanned_ + at;
        line = std::string_view(text_.data() + pos_, end - pos_);
        pos_ = scanned_ = end + 1;
        return true;
      }
      const bool more = fill();
      scanned_ = pos_;  // the rest may have moved
      if (!more) {
        if (pos_ == text_.size()) return false;
        line = text_.substr(pos_);
        pos_ = scanned_ = text_.size();
        return true;
      }
    }
  }
  // Gives the lines, one after the other, to `simple`, which takes those it
  // can (true); the first it does not take comes back as `line`, as next()
  // would give it (false at the end). For the many lines that need little
  // work: the scan's state stays in registers meanwhile.
  template <class Simple>
  [[gnu::always_inline]] bool skim(Simple&& simple, std::string_view& line) {
    const char* const data = text_.data();
    const std::size_t size = text_.size();
    std::size_t pos = pos_, feeds_at = feeds_at_, scanned = scanned_;
    std::uint64_t feeds = feeds_;
    for (;;) {
      while (feeds) {
        const std::size_t at = feeds_at + static_cast<std::size_t>(std::countr_zero(feeds));
        feeds &= feeds - 1;
        line = std::string_view(data + pos, at - pos);
        pos = at + 1;
        if (!simple(line)) {
          pos_ = pos, feeds_at_ = feeds_at, scanned_ = scanned, feeds_ = feeds;
          return true;
        }
      }
      if (scanned + 64 > size) break;
      feeds_at = scanned;
      feeds = line_feeds_of_64(data + scanned);
      scanned += 64;
    }
    pos_ = pos, feeds_at_ = feeds_at, scanned_ = scanned, feeds_ = 0;
    return next(line);
  }
  // The lines from `p` on (in a line given before) are given again; for
  // lines that stay.
  void rewind(const char* p) {
    pos_ = scanned_ = static_cast<std::size_t>(p - text_.data());
    feeds_ = 0;
  }
  // Where the text read so far ends.
  const char* end() const { return text_.data() + text_.size(); }
  // How many bytes from `p`, in the line last given, may be read: up to the
  // end of what the buffer holds.
  std::size_t readable(const char* p) const { return static_cast<std::size_t>(text_.data() + text_.size() - p); }
  // Where the next line starts.
  const char* position() const { return text_.data() + pos_; }
  // Whether the file came to an end before `limit` bytes: it was cut short
  // while being read.
  bool cut() const { return cut_; }
  // The read buffer goes from one source to the next a thread reads.
  struct Buffer {
    detail::Block block;
    std::size_t capacity = 0;
  };
  void lend(Buffer&& buffer) {
    if (fd_ < 0 || into_ || buffer_) return;
    buffer_ = std::move(buffer.block);
    capacity_ = buffer.capacity;
    text_ = std::string_view(reinterpret_cast<const char*>(buffer_.get()), 0);
  }
  Buffer give_back() { return {std::move(buffer_), std::exchange(capacity_, 0)}; }
  // All that is left, at once.
  std::string take_all() {
    std::string all;
    do {
      all.append(text_.substr(pos_));
      pos_ = scanned_ = text_.size();
      feeds_ = 0;
    } while (fill());
    return all;
  }

 private:
  // The pieces read into the caller's memory: each is scanned while it is
  // still in the cache it was read through.
  static constexpr std::size_t into_piece = 256u << 10;

  // Reads more: behind what is read in the caller's memory, or behind the
  // unread rest moved to the front of the buffer. False when nothing more
  // came.
  [[gnu::noinline]] bool fill() {
    if (fd_ < 0 || read_ >= limit_) return false;
    if (into_) return read_more(into_, std::min(into_piece, limit_ - read_), read_);
    const std::size_t rest = text_.size() - pos_;
    if (rest == capacity_ || !buffer_) {
      // A line longer than the buffer: a larger one.
      // One huge page for a large file, whose pieces then go through it.
      const std::size_t first = std::size_t{256u << 10};
      const std::size_t capacity = std::max(first, capacity_ * 2);
      auto larger = detail::new_block(capacity);
      if (rest) std::memcpy(larger.get(), text_.data() + pos_, rest);
      buffer_ = std::move(larger);
      capacity_ = capacity;
    } else if (rest) {
      std::memmove(buffer_.get(), text_.data() + pos_, rest);
    }
    char* data = reinterpret_cast<char*>(buffer_.get());
    text_ = std::string_view(data, rest);
    pos_ = 0;
    return read_more(data, std::min(capacity_ - rest, limit_ - read_), rest);
  }
  // Reads up to `want` bytes into data + at, behind the `at` bytes of text
  // there.
  bool read_more(char* data, std::size_t want, std::size_t at) {
    ssize_t got;
    do got = ::pread(fd_, data + at, want, static_cast<off_t>(offset_ + read_));
    while (got < 0 && errno == EINTR);
    // A file cut short while being read is read as far as it goes.
    if (got <= 0) {
      read_ = limit_;
      cut_ = true;
      return false;
    }
    read_ += static_cast<std::size_t>(got);
    text_ = std::string_view(data, at + static_cast<std::size_t>(got));
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  // The line feeds of text_[feeds_at_, feeds_at_ + 64) from pos_ on, as bits;
  // all before scanned_ are among them.
  std::uint64_t feeds_ = 0;
  std::size_t feeds_at_ = 0;
  std::size_t scanned_ = 0;
  int fd_ = -1;
  std::size_t offset_ = 0;
  std::size_t limit_ = 0;
  std::size_t read_ = 0;
  bool cut_ = false;
  char* into_ = nullptr;
  detail::Block buffer_;
  std::size_t capacity_ = 0;
};

// The lines of a byte list that runs on over lines, joined: kept with room
// for sixteen bytes more, which the decoding may read past its end.

}  // namespace pq::platform::detail
