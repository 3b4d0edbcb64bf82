#include "support/log_personal_data.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace pq::support::log_masking {

// An e-mail address, unless it is an image's scale suffix ("icon@2x.png").
std::optional<std::string> mask_email(const Match& m) {
  const std::string_view found = m.group(0);
  const std::size_t at = found.rfind('@');
  if (at != std::string_view::npos && matches(patterns().scale_suffix.get(), found.substr(at))) return std::nullopt;
  return std::string("<email>");
}

namespace {

// The mod-97 check of an IBAN, blanks left out.
bool iban_valid(std::string_view run) {
  std::string compact;
  for (char c : run)
    if (c != ' ') compact += c;
  if (compact.size() < 15 || compact.size() > 34) return false;
  const std::string moved = compact.substr(4) + compact.substr(0, 4);
  unsigned rest = 0;
  for (char c : moved) {
    const unsigned v = c >= '0' && c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>(c - 'A' + 10);
    rest = (v >= 10 ? rest * 100 : rest * 10) + v;
    rest %= 97;
  }
  return rest == 1;
}

}  // namespace

// The longest run of the match's leading groups that passes the check, so a
// word of four capitals after an IBAN does not hide it.
std::optional<std::string> mask_iban(const Match& m) {
  std::string_view run = m.group(0);
  for (;;) {
    if (iban_valid(run)) return "<iban>" + std::string(m.group(0).substr(run.size()));
    const std::size_t blank = run.rfind(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    run = run.substr(0, blank);
  }
}

namespace {

// The Luhn check over the digits of `run`, whatever separates them.
bool luhn_valid(std::string_view run) {
  int sum = 0;
  bool doubled = false;
  for (auto it = run.rbegin(); it != run.rend(); ++it) {
    if (*it < '0' || *it > '9') continue;
    int d = *it - '0';
    if (doubled && (d *= 2) > 9) d -= 9;
    sum += d;
    doubled = !doubled;
  }
  return sum % 10 == 0;
}

// How many bytes of a blank that parts a card's groups stand at `at`: a
// space, a dash, or a no-break, thin, figure or other Unicode space; 0 when
// none does.
std::size_t group_separator_width(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
  if (text[at] == ' ' || text[at] == '-' || text[at] == '\t') return 1;
  if (byte(at) == 0xC2 && byte(at + 1) == 0xA0) return 2;
  if (byte(at) == 0xE2 && byte(at + 1) == 0x80 &&
      ((byte(at + 2) >= 0x80 && byte(at + 2) <= 0x8A) || byte(at + 2) == 0xAF))
    return 3;
  if (byte(at) == 0xE2 && byte(at + 1) == 0x81 && byte(at + 2) == 0x9F) return 3;
  if (byte(at) == 0xE3 && byte(at + 1) == 0x80 && byte(at + 2) == 0x80) return 3;
  return 0;
}

// Whether the card issuers give numbers of this length that begin so: Visa,
// Mastercard, American Express, Discover, Diners, JCB, UnionPay, Mir and the
// Maestro ranges that are printed as cards. An id of 16 digits outside them
// is no card.
bool issued_as_card(std::string_view digits) {
  const std::size_t n = digits.size();
  auto prefix = [&](std::size_t k) {
    unsigned v = 0;
    for (std::size_t i = 0; i < k && i < n; ++i) v = v * 10 + static_cast<unsigned>(digits[i] - '0');
    return v;
  };
  const unsigned p2 = prefix(2), p3 = prefix(3), p4 = prefix(4), p6 = prefix(6);
  if (digits.starts_with('4')) return n == 13 || n == 16 || n == 19;                            // Visa
  if (p2 == 34 || p2 == 37) return n == 15;                                                     // American Express
  if ((p3 >= 300 && p3 <= 305) || p2 == 36 || p2 == 38 || p2 == 39) return n >= 14 && n <= 19;  // Diners
  const bool long_card = n >= 16 && n <= 19;
  if ((p2 >= 51 && p2 <= 55) || (p4 >= 2221 && p4 <= 2720)) return n == 16;                           // Mastercard
  if (p4 == 6011 || (p3 >= 644 && p3 <= 649) || p2 == 65) return long_card;                           // Discover
  if (p2 == 62 || (p6 >= 622126 && p6 <= 622925)) return long_card;                                   // UnionPay
  if (p4 >= 3528 && p4 <= 3589) return long_card;                                                     // JCB
  if (p4 >= 2200 && p4 <= 2204) return long_card;                                                     // Mir
  if (p4 == 6304 || p4 == 6759 || (p4 >= 6761 && p4 <= 6763) || p2 == 50) return n >= 12 && n <= 19;  // Maestro
  return false;
}

}  // namespace

// Card numbers: a run of 13 to 16 digits, or digits in the groups cards are
// printed in (4-4-4-4, 4-4-4-4-3, 4-6-5, 4-6-4, 4-4-4-3), beginning as payment
// cards do and passing the Luhn check. Groups are parted by one blank, dash
// or "%20"; what stands before or after the card (a quantity, its security
// code or expiry) is not part of it. A bare run of 17 digits or more is an
// id, not a card, and so is a run glued to a letter or a decimal point; an
// escape ("%22", "\n") before or after it is no letter.
std::string mask_card_numbers(const std::string& text) {
  if (std::count_if(text.begin(), text.end(), is_digit) < 13) return text;
  struct Group {
    std::size_t begin, end;
    bool glued_before, glued_after;
  };
  std::vector<std::vector<Group>> sequences(1);
  auto escape_before = [&](std::size_t at) {
    return (at >= 3 && text[at - 3] == '%' && is_hex(text[at - 2]) && is_hex(text[at - 1])) ||
           (at >= 2 && text[at - 2] == '\\' && is_ascii_letter(text[at - 1]));
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      // An escape: a separator of its own, "%20" between groups.
      if (text.compare(i, 3, "%20") != 0 && !sequences.back().empty()) sequences.emplace_back();
      i += 3;
      continue;
    }
    if (!is_digit(text[i])) {
      // Only a blank right after a digit can part a card's groups.
      const std::size_t width = i > 0 && is_digit(text[i - 1]) ? group_separator_width(text, i) : 0;
      const bool separator =
          width > 0 && i + width < text.size() && is_digit(text[i + width]) && i > 0 && is_digit(text[i - 1]);
      if (!separator && !sequences.back().empty()) sequences.emplace_back();
      i += separator ? width : 1;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_digit(text[end])) ++end;
    const char before = i > 0 ? text[i - 1] : ' ';
    const char after = end < text.size() ? text[end] : ' ';
    const bool glued_before = !escape_before(i) && (is_ascii_letter(before) || before == '_' ||
                                                    (before == '.' && i >= 2 && is_digit(text[i - 2])));
    const bool glued_after =
        is_ascii_letter(after) || after == '_' || (after == '.' && end + 1 < text.size() && is_digit(text[end + 1]));
    sequences.back().push_back({i, end, glued_before, glued_after});
    i = end;
  }
  static constexpr std::array<std::array<int, 5>, 5> kShapes = {{
      {4, 4, 4, 4, 3},
      {4, 4, 4, 4, 0},
      {4, 6, 5, 0, 0},
      {4, 6, 4, 0, 0},
      {4, 4, 4, 3, 0},
  }};
  std::string out;
  std::size_t copied = 0;
  auto digits_of = [&](std::size_t from, std::size_t to) {
    std::string digits;
    for (std::size_t k = from; k < to; ++k)
      if (is_digit(text[k])) digits += text[k];
    return digits;
  };
  auto card_start = [&](const Group& g) { return text[g.begin] >= '2' && text[g.begin] <= '6'; };
  for (const auto& groups : sequences) {
    for (std::size_t s = 0; s < groups.size();) {
      const Group& first = groups[s];
      std::size_t taken = 0;
      if (!first.glued_before && card_start(first)) {
        const std::size_t len = first.end - first.begin;
        if (len >= 13 && len <= 16 && !first.glued_after && luhn_valid(text.substr(first.begin, len)) &&
            issued_as_card(text.substr(first.begin, len)))
          taken = 1;
        for (const auto& shape : kShapes) {
          if (taken != 0 || len != 4) break;
          std::size_t n = 0;
          while (n < shape.size() && shape[n] != 0) ++n;
          if (s + n > groups.size()) continue;
          bool fits = !groups[s + n - 1].glued_after;
          for (std::size_t k = 0; k < n && fits; ++k)
            fits = groups[s + k].end - groups[s + k].begin == static_cast<std::size_t>(shape[k]);
          if (fits && luhn_valid(text.substr(first.begin, groups[s + n - 1].end - first.begin)) &&
              issued_as_card(digits_of(first.begin, groups[s + n - 1].end)))
            taken = n;
        }
      }
      if (taken == 0) {
        ++s;
        continue;
      }
      out.append(text, copied, first.begin - copied);
      out += "<card number>";
      copied = groups[s + taken - 1].end;
      s += taken;
    }
  }
  if (copied == 0) return text;
  out.append(text, copied, std::string::npos);
  return out;
}

}  // namespace pq::support::log_masking
