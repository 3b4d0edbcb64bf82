#include "support/log_phrases.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "account_crypto/bip39.hpp"
#include "core/hash.hpp"
#include "support/log_patterns.hpp"

namespace pq::support::log_masking {

namespace {

// The shortest recovery phrase masked as one; the launcher's own has 24 words.
constexpr std::size_t kPhraseMinWords = 12;

// Between two words of a pasted phrase: blanks, commas, quotes, "+", "-",
// "%20", the escapes "\n", "\r" and "\t" that log lines and JSON write for
// breaks, the numbers of a numbered list ("2.", "2)", "2 "), and the marks of
// a numbered JSON object ("\"2\": ").
struct Gap {
  bool phrase = false;  // every character is one of those above
  bool listed = false;  // a comma or a quote: a list of items, not one text
};
Gap read_gap(std::string_view gap) {
  Gap out;
  bool numbered = false;
  if (gap.empty()) return out;
  for (std::size_t i = 0; i < gap.size(); ++i) {
    const char c = gap[i];
    if (c == ' ' || c == '\t' || c == '+' || c == '-') continue;
    // A colon only after an item's number ("\"2\": "), never after a key
    // that is itself a word of the list ("phrase": ...).
    if (c == ',' || c == '"' || c == '\'' || (c == ':' && numbered)) {
      out.listed = true;
      continue;
    }
    if (c == '\\' && i + 1 < gap.size() && (gap[i + 1] == 'n' || gap[i + 1] == 'r' || gap[i + 1] == 't')) {
      ++i;
      continue;
    }
    if (c == '\\' && i + 1 < gap.size() && gap[i + 1] == '"') {
      out.listed = true;
      ++i;
      continue;
    }
    if (gap.substr(i).starts_with("%20")) {
      i += 2;
      continue;
    }
    if (is_digit(c)) {
      std::size_t end = i;
      while (end < gap.size() && end - i < 3 && is_digit(gap[end])) ++end;
      if (end < gap.size() && end - i <= 2 && std::string_view(".):\"'\\ ").find(gap[end]) != std::string_view::npos) {
        // "2." and "2)" end at their mark; "2:" and "\"2\"" go on to theirs.
        i = gap[end] == '.' || gap[end] == ')' ? end : end - 1;
        numbered = true;
        continue;
      }
    }
    return {};
  }
  out.phrase = true;
  return out;
}

const std::unordered_map<std::string_view, std::uint16_t>& recovery_words() {
  static const std::unordered_map<std::string_view, std::uint16_t> words = [] {
    const auto list = account_crypto::bip39_english_words();
    std::unordered_map<std::string_view, std::uint16_t> map;
    for (std::size_t i = 0; i < list.size(); ++i) map.emplace(list[i], static_cast<std::uint16_t>(i));
    return map;
  }();
  return words;
}

// True when some 12, 15, 18, 21 or 24 words in a row carry a valid checksum:
// the last bits of their positions are the first bits of the SHA-256 of the
// bits before.
bool holds_checked_phrase(const std::vector<std::uint16_t>& positions) {
  for (std::size_t n : {12u, 15u, 18u, 21u, 24u}) {
    for (std::size_t from = 0; from + n <= positions.size(); ++from) {
      const std::size_t bits = n * 11, entropy_bits = bits * 32 / 33, check_bits = bits - entropy_bits;
      std::vector<std::uint8_t> entropy(entropy_bits / 8, 0);
      unsigned check = 0;
      for (std::size_t b = 0; b < bits; ++b) {
        const unsigned bit = (positions[from + b / 11] >> (10 - b % 11)) & 1u;
        if (b < entropy_bits)
          entropy[b / 8] = static_cast<std::uint8_t>(entropy[b / 8] | (bit << (7 - b % 8)));
        else
          check = (check << 1) | bit;
      }
      const Sha256Digest digest = sha256(std::span<const std::uint8_t>(entropy));
      if (static_cast<unsigned>(digest[0] >> (8 - check_bits)) == check) return true;
    }
  }
  return false;
}

// The runs of the recovery list's words in `text`, in any case, each word
// parted from the one before by a gap a phrase is written with.
struct PhraseRun {
  std::size_t begin, end;
  std::vector<std::uint16_t> positions;
  bool listed = false;
};
std::vector<PhraseRun> phrase_runs(std::string_view text) {
  const auto& words = recovery_words();
  std::vector<PhraseRun> runs;
  PhraseRun run;
  auto close_run = [&] {
    if (!run.positions.empty()) runs.push_back(std::move(run));
    run = PhraseRun{};
  };
  // Where the last escape ("\n", "%20") ended: a word there is not glued to it.
  std::size_t escape_end = std::string_view::npos;
  std::string lowered;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\\' && i + 1 < text.size() && is_ascii_letter(text[i + 1])) {
      i += 2;
      escape_end = i;
      continue;
    }
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      i += 3;
      escape_end = i;
      continue;
    }
    if (!is_ascii_letter(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_ascii_letter(text[end])) ++end;
    const bool glued =
        (i > 0 && i != escape_end && std::isalnum(static_cast<unsigned char>(text[i - 1])) != 0) ||
        (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) != 0 || text[end] == '_'));
    // The list's words are three to eight letters long.
    std::optional<std::uint16_t> position;
    if (!glued && end - i >= 3 && end - i <= 8) {
      lowered.assign(text, i, end - i);
      for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (auto it = words.find(lowered); it != words.end()) position = it->second;
    }
    if (!position) {
      close_run();
    } else {
      if (!run.positions.empty()) {
        const Gap gap = read_gap(text.substr(run.end, i - run.end));
        if (!gap.phrase) close_run();
        run.listed = run.listed || gap.listed;
      }
      if (run.positions.empty()) run.begin = i;
      run.positions.push_back(*position);
      run.end = end;
    }
    i = end;
  }
  close_run();
  return runs;
}

// A run masked as a phrase: 12, 15, 18, 21 or 24 words written as one text;
// otherwise (a list of items such as tags, or a run of another length such
// as a sentence of the list's words) only words that carry a phrase's
// checksum.
bool is_phrase(const PhraseRun& run) {
  const std::size_t n = run.positions.size();
  if (n < kPhraseMinWords) return false;
  if (!run.listed && n <= 24 && n % 3 == 0) return true;
  return holds_checked_phrase(run.positions);
}

}  // namespace

std::string mask_recovery_phrases(const std::string& text) {
  std::string out;
  std::size_t copied = 0;
  for (const PhraseRun& run : phrase_runs(text)) {
    if (!is_phrase(run)) continue;
    out.append(text, copied, run.begin - copied);
    out += "<recovery phrase>";
    copied = run.end;
  }
  if (copied == 0) return text;
  out.append(text, copied, std::string::npos);
  return out;
}

void mask_phrases_over_lines(std::vector<std::string>& lines, const std::vector<bool>& continues) {
  struct Piece {
    std::size_t line, begin, end;
  };
  std::vector<Piece> pieces;
  PhraseRun joined;
  auto only_gap = [](std::string_view s) {
    const Gap gap = read_gap(s);
    return std::pair<bool, bool>{s.empty() || gap.phrase, gap.listed};
  };
  auto close = [&] {
    if (pieces.size() >= 2 && is_phrase(joined)) {
      // Right to left within a line keeps the earlier offsets.
      for (auto it = pieces.rbegin(); it != pieces.rend(); ++it)
        lines[it->line].replace(it->begin, it->end - it->begin, "<recovery phrase>");
    }
    pieces.clear();
    joined = PhraseRun{};
  };
  auto add = [&](std::size_t line, const PhraseRun& run, bool listed) {
    pieces.push_back({line, run.begin, run.end});
    joined.positions.insert(joined.positions.end(), run.positions.begin(), run.positions.end());
    joined.listed = joined.listed || run.listed || listed;
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // Cheap look first: a line without a letter holds no word.
    const bool letters = std::any_of(line.begin(), line.end(), is_ascii_letter);
    const std::vector<PhraseRun> runs = letters ? phrase_runs(line) : std::vector<PhraseRun>{};
    const bool goes_on = i < continues.size() && continues[i];
    std::size_t first_unused = 0;
    if (!pieces.empty()) {
      const auto [head_gap, head_listed] =
          runs.empty() ? std::pair<bool, bool>{false, false} : only_gap(line.substr(0, runs.front().begin));
      if (goes_on && head_gap) {
        add(i, runs.front(), head_listed);
        first_unused = 1;
        const auto [tail_gap, tail_listed] = only_gap(line.substr(runs.front().end));
        if (runs.size() == 1 && tail_gap) {
          joined.listed = joined.listed || tail_listed;
          continue;  // a line of one run: the phrase may go on
        }
      }
      close();
    }
    if (runs.size() > first_unused) {
      const PhraseRun& last = runs.back();
      const auto [tail_gap, tail_listed] = only_gap(line.substr(last.end));
      if (tail_gap) add(i, last, tail_listed);
    }
  }
  close();
}

}  // namespace pq::support::log_masking
