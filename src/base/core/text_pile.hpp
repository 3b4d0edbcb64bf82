#pragma once
// Texts kept end to end in one buffer, each then seen through a view: a list
// of thousands of short texts without an allocation for each.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pq {

class TextPile {
 public:
  void reserve(std::size_t texts, std::size_t bytes) {
    ends_.reserve(texts);
    text_.reserve(bytes);
  }
  void add(std::string_view text) {
    text_.append(text);
    ends_.push_back(text_.size());
  }
  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  // A view that stays valid until the next add.
  std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }
  std::string_view back() const { return (*this)[ends_.size() - 1]; }

 private:
  std::string text_;
  std::vector<std::size_t> ends_;
};

}  // namespace pq
