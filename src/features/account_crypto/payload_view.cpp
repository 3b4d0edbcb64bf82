#include "account_crypto/payload_view.hpp"

#include <fmt/format.h>

#include <type_traits>

namespace pq::account_crypto {

namespace {

bool is_hidden(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string displayable_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    const std::size_t n = std::min(len, text.size() - i);
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (!is_hidden(cp)) out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

OwnershipPayloadView describe_ownership_payload(const ownership_log::OwnershipPayload& p) {
  using namespace ownership_log;
  auto show = [](const std::string& s) { return displayable_text(s); };
  std::string display = std::visit(
      [&](const auto& body) -> std::string {
        using T = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<T, AcquireBody>) {
          return fmt::format("Acquire a {} license ({} {}). Asset {}", body.asset_kind == 2 ? "DLC" : "game",
                             body.amount, show(body.currency), p.asset_id);
        } else if constexpr (std::is_same_v<T, TransferBody>) {
          if (body.outgoing)
            return fmt::format("Transfer this license out (payout {} {})", body.amount, show(body.currency));
          return fmt::format("Receive this license (payout {} {})", body.amount, show(body.currency));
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
          return fmt::format("List for resale (indicative {}\u2013{} {})", body.indicative_min, body.indicative_max,
                             show(body.currency));
        }
      },
      p.body);
  return OwnershipPayloadView{std::move(display), std::string(event_name(p.event_type)), p.subject_id, p.license_id,
                              p.asset_id};
}

}  // namespace pq::account_crypto
