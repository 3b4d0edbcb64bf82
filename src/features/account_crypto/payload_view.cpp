#include "account_crypto/payload_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <type_traits>

namespace pq::account_crypto {

namespace {

struct CodePoint {
  char32_t value;
  std::size_t length;
};

// The code point at `i` of well-formed UTF-8, or none for a byte that does
// not start one (overlong forms, surrogates and values past U+10FFFF
// included).
std::optional<CodePoint> code_point_at(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) return CodePoint{b, 1};
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t least = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2, cp = b & 0x1F, least = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3, cp = b & 0x0F, least = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4, cp = b & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - i < length) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return CodePoint{cp, length};
}

// Characters that end or break a line, reorder the text around them, or
// show nothing: controls, the line and paragraph separators, the format
// characters (bidirectional controls, zero-width characters, the soft
// hyphen, invisible operators, tags), the other characters Unicode lets a
// renderer show as nothing (the grapheme joiner, variation selectors, fillers),
// and the blanks other than the space (a run of them fills a line of the
// dialog, so that the rest of the text reads as a line of its own).
bool is_escaped(char32_t cp) {
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kRanges[] = {
      {0x0000, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},
      {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
      {0x115F, 0x1160},   {0x1680, 0x1680},   {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x2000, 0x200F},
      {0x2028, 0x202F},   {0x205F, 0x206F},   {0x2800, 0x2800},   {0x3000, 0x3000},   {0x3164, 0x3164},
      {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
  };
  for (const Range& r : kRanges)
    if (cp >= r.first && cp <= r.last) return true;
  return false;
}

}  // namespace

std::string displayable_text(std::string_view text) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
  std::string out;
  std::size_t shown = 0;       // characters of `out` as seen
  std::size_t characters = 0;  // of `text`, an invalid byte counting as one
  bool cut = false;
  std::size_t i = 0;
  bool after_space = false;
  while (i < text.size()) {
    const std::optional<CodePoint> cp = code_point_at(text, i);
    ++characters;
    // A space right after a space is escaped: a run shows as one blank.
    const bool space = cp && cp->value == U' ';
    const bool escaped = cp && (is_escaped(cp->value) || (space && after_space));
    after_space = space;
    if (!cut) {
      std::string form;
      std::size_t width = 1;
      if (!cp) {
        form = kReplacement;
      } else if (escaped) {
        form = fmt::format("\\u{{{:04X}}}", static_cast<std::uint32_t>(cp->value));
        width = form.size();
      } else {
        form = text.substr(i, cp->length);
      }
      if (shown + width > kShownTextLimit) {
        cut = true;
      } else {
        out += form;
        shown += width;
      }
    }
    i += cp ? cp->length : 1;
  }
  if (cut) out += fmt::format("\u2026 ({} characters)", characters);
  return out;
}

std::string major_units(std::uint64_t amount, std::string_view currency) {
  std::string code;
  for (char c : currency) code += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  static constexpr std::string_view kNoMinor[] = {"BIF", "CLP", "DJF", "GNF", "ISK", "JPY", "KMF", "KRW",
                                                  "PYG", "RWF", "UGX", "VND", "VUV", "XAF", "XOF", "XPF"};
  static constexpr std::string_view kThousandths[] = {"BHD", "IQD", "JOD", "KWD", "LYD", "OMR", "TND"};
  auto listed = [&](const auto& list) { return std::find(std::begin(list), std::end(list), code) != std::end(list); };
  if (listed(kNoMinor)) return std::to_string(amount);
  const std::uint64_t scale = listed(kThousandths) ? 1000 : 100;
  return fmt::format("{}.{:0{}}", amount / scale, amount % scale, scale == 1000 ? 3 : 2);
}

OwnershipPayloadView describe_ownership_payload(const ownership_log::OwnershipPayload& p) {
  using namespace ownership_log;
  auto show = [](const std::string& s) { return displayable_text(s); };
  std::string display = std::visit(
      [&](const auto& body) -> std::string {
        using T = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<T, AcquireBody>) {
          return fmt::format("Acquire a {} license ({} {}). Asset {}", body.asset_kind == 2 ? "DLC" : "game",
                             major_units(body.amount, body.currency), show(body.currency), p.asset_id);
        } else if constexpr (std::is_same_v<T, TransferBody>) {
          if (body.outgoing)
            return fmt::format("Transfer this license out (payout {} {})", major_units(body.amount, body.currency),
                               show(body.currency));
          return fmt::format("Receive this license (payout {} {})", major_units(body.amount, body.currency),
                             show(body.currency));
        } else if constexpr (std::is_same_v<T, RevokeBody>) {
          return fmt::format("Revoke this license ({})", show(body.reason));
        } else if constexpr (std::is_same_v<T, KeyAddBody>) {
          return fmt::format("Add an account key (via {})", show(body.added_via));
        } else if constexpr (std::is_same_v<T, KeyRevokeBody>) {
          return fmt::format("Revoke an account key ({})", show(body.reason));
        } else if constexpr (std::is_same_v<T, KeyResetBody>) {
          return "Reset account keys";
        } else if constexpr (std::is_same_v<T, GenesisBody>) {
          return fmt::format("Log genesis ({})", show(body.label));
        } else {
          return fmt::format("List for resale (indicative {}\u2013{} {})",
                             major_units(body.indicative_min, body.currency),
                             major_units(body.indicative_max, body.currency), show(body.currency));
        }
      },
      p.body);
  return OwnershipPayloadView{std::move(display), std::string(event_name(p.event_type)), p.subject_id, p.license_id,
                              p.asset_id};
}

}  // namespace pq::account_crypto
