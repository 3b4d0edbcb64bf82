#include "cache_db/owned_list/carried_runs.hpp"

#include <charconv>
#include <string_view>

#include "json/codec.hpp"

namespace pq::cache_db::owned_list {

namespace {

// The main image and icon of each entry's own game marked in place, their
// references kept in the run.
struct MarkListImages {
  TextPile& images;

  bool mark(std::string_view reference, std::string& out) {
    out += kImageOpen;
    append_integer(out, images.size());
    out += kImageClose;
    images.add(reference);
    return true;
  }
  static void append_integer(std::string& out, std::size_t n) {
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits, n);
    out.append(digits, r.ptr);
  }
  bool rewrite(std::string records::Game::*member, int level, std::string_view reference, std::string& out) {
    return level == 1 && member == &records::Game::main_image && mark(reference, out);
  }
  bool rewrite(std::optional<std::string> records::Game::*member, int level, std::string_view reference,
               std::string& out) {
    return level == 1 && member == &records::Game::icon && mark(reference, out);
  }
  template <class C, class M>
  bool rewrite(M C::*, int, std::string_view, std::string&) {
    return false;
  }
};

// Finds the marks of the span that starts at BEGIN, the last in RUN's text.
void find_marks(RowRun& run, std::size_t begin) {
  const std::string_view text = run.text;
  for (std::size_t open = text.find(kImageOpen, begin); open != std::string_view::npos;
       open = text.find(kImageOpen, open)) {
    const std::size_t close = text.find(kImageClose, open);
    Mark mark{open, close + 1, 0};
    std::from_chars(text.data() + open + 1, text.data() + close, mark.image);
    run.marks.push_back(mark);
    open = close + 1;
  }
}

}  // namespace

// Carries RUN's rows over into its text; stops at the first that does not
// read.
void carry_run(RowRun& run, json::Transcoder& transcoder) {
  MarkListImages marks{run.images};
  std::string& text = run.text;
  run.spans.reserve(run.payloads.size());
  for (std::size_t row = 0; row < run.payloads.size(); ++row) {
    const std::string_view payload = run.payloads[row];
    const std::size_t begin = text.size();
    const std::size_t first_mark = run.marks.size();
    if (transcoder.transcode<records::OwnedGameShort>(payload, text, marks)) {
      find_marks(run, begin);
    } else {
      records::OwnedGameShort entry;
      if (auto st = json::read_text(payload, entry); !st.ok()) {
        run.failed = true;
        run.failure = "Corrupt list_payload: " + st.error();
        return;
      }
      run.decoded.emplace_back(run.spans.size(), std::move(entry));
    }
    run.spans.push_back({begin, text.size(), first_mark, run.marks.size()});
  }
}

}  // namespace pq::cache_db::owned_list
