#pragma once
// The carried answer's runs: the rows read a run at a time, each run's list
// entries carried over into one text with their images marked (on the
// reader's thread or a carrier's), handed from the reader to the carriers.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cache_db/owned_list/shown_images.hpp"
#include "core/text_pile.hpp"
#include "json/transcode.hpp"
#include "records/owned_game.hpp"

namespace pq::cache_db::owned_list {

// A long list's rows are carried over on other threads too, a run of rows
// at a time, while the rows that follow are still read: from this many on.
inline constexpr std::size_t kSharedRows = 512;
inline constexpr std::size_t kRunRows = 128;
inline constexpr unsigned kMostThreads = 4;
// About how long an image shown in the answer is.
inline constexpr std::size_t kShownImageBytes = 128;

// Where an image of a carried entry goes: a byte no written JSON text holds
// (a control character, which a string always escapes), the image's number
// in its run, and another such byte. The images are shown as the runs are
// joined, on the caller's thread: the carriers never ask them.
inline constexpr char kImageOpen = '\x01';
inline constexpr char kImageClose = '\x02';

// One run of rows as read, and as carried over: the entries one after
// another with their images marked, where each lies in the text and where
// its marks lie, and the first row that did not read. An entry that was
// decoded instead is kept as its record (its span empty), to be written
// once its images are shown.
struct Mark {
  std::size_t begin = 0;  // the opening byte
  std::size_t end = 0;    // past the closing byte
  std::size_t image = 0;  // the image's number in the run
};
struct Span {
  std::size_t from = 0;
  std::size_t to = 0;
  std::size_t first_mark = 0;  // the span's marks, in the order they lie
  std::size_t last_mark = 0;
};
struct RowRun {
  TextPile payloads;
  std::string text;
  std::vector<Span> spans;
  std::vector<Mark> marks;
  TextPile images;                                                       // the references marked, by their numbers
  std::vector<std::pair<std::size_t, records::OwnedGameShort>> decoded;  // by span
  // Each mark's image as shown: the images' own quoted text, or where it
  // lies in the answer's side text.
  std::vector<ShownImage> shown;
  bool failed = false;
  std::string failure;
};

// Carries RUN's rows over into its text; stops at the first that does not
// read.
void carry_run(RowRun& run, json::Transcoder& transcoder);

// The runs as the reader hands them over and the carriers take them.
class RunQueue {
 public:
  // RUN is full and may be taken.
  void publish(RowRun& run) {
    std::lock_guard lock(mutex_);
    published_.push_back(&run);
    ready_.notify_one();
  }
  // No run follows.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }
  // The next run to carry over; none once every run was taken.
  RowRun* take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return taken_ < published_.size() || closed_; });
    if (taken_ >= published_.size()) return nullptr;
    return published_[taken_++];
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<RowRun*> published_;
  std::size_t taken_ = 0;
  bool closed_ = false;
};

}  // namespace pq::cache_db::owned_list
