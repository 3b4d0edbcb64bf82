#pragma once
// The readable view of an ownership payload that the user sees before a
// signature.
#include <cstddef>
#include <string>
#include <string_view>

#include "account_crypto/records.hpp"
#include "ownership_log/payload.hpp"

namespace pq::account_crypto {

// One sentence describing the entry, its event name and the header's ids.
// Texts from the payload are shown through displayable_text(), so they can
// neither add a line to the sentence nor disguise it.
OwnershipPayloadView describe_ownership_payload(const ownership_log::OwnershipPayload& payload);

// The most characters a text from the payload takes in a description.
inline constexpr std::size_t kShownTextLimit = 200;

// A text from the payload as the user sees it, on one line: controls, the
// line and paragraph separators, bidirectional controls, the other invisible
// characters, the blanks other than the space and each space that follows a
// space are shown as "\u{XXXX}" (upper-case hex, at least four digits), each
// byte that is not UTF-8 as U+FFFD. A text that
// would show more than kShownTextLimit characters keeps the characters that fit,
// followed by "… (N characters)", N its full length in code points.
std::string displayable_text(std::string_view text);

// An amount the payload carries in minor units of `currency` (ISO 4217, any
// case), written in major units with the currency's decimals: 824 USD is
// "8.24", 1500 JPY "1500", 1500 KWD "1.500". The payload itself is unchanged.
std::string major_units(std::uint64_t amount, std::string_view currency);

}  // namespace pq::account_crypto
