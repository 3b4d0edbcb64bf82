#pragma once
// A short line diff for failure messages: the one stretch between the first
// and the last differing line, with two lines of context before it and at
// most a dozen lines of each side.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pq::testing {

inline std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto cut = text.find('\n');
    lines.push_back(text.substr(0, cut));
    text.remove_prefix(cut == std::string_view::npos ? text.size() : cut + 1);
  }
  return lines;
}

// Empty when the texts are equal; otherwise "@@ line N @@" (N counting from
// 1 in `actual`) and the lines, " " for context, "-" for `actual`, "+" for
// `expected`.
inline std::string short_diff(std::string_view actual, std::string_view expected) {
  if (actual == expected) return {};
  constexpr std::size_t kContext = 2, kMaxLines = 12;
  auto a = split_lines(actual), b = split_lines(expected);
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;

  std::string out = "@@ line " + std::to_string(head + 1) + " @@\n";
  for (std::size_t i = head > kContext ? head - kContext : 0; i < head; ++i) out += " " + std::string(a[i]) + "\n";
  auto side = [&](const std::vector<std::string_view>& lines, char mark) {
    std::size_t end = lines.size() - tail, shown = std::min(end - head, kMaxLines);
    for (std::size_t i = head; i < head + shown; ++i) out += mark + std::string(lines[i]) + "\n";
    if (end - head > shown) out += std::string(1, mark) + "... " + std::to_string(end - head - shown) + " more lines\n";
  };
  side(a, '-');
  side(b, '+');
  // Texts that differ only in a final line break.
  if (head == a.size() && head == b.size()) out += "(the texts differ in their last line break)\n";
  return out;
}

}  // namespace pq::testing
