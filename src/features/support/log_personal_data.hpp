#pragma once
// The masks of personal data: e-mail addresses, IBANs and card numbers.
#include <optional>
#include <string>

#include "support/log_patterns.hpp"

namespace pq::support::log_masking {

// An e-mail address, unless it is an image's scale suffix ("icon@2x.png").
std::optional<std::string> mask_email(const Match& m);

// The longest run of the match's leading groups that passes the check, so a
// word of four capitals after an IBAN does not hide it.
std::optional<std::string> mask_iban(const Match& m);

// Card numbers: a run of 13 to 16 digits, or digits in the groups cards are
// printed in (4-4-4-4, 4-4-4-4-3, 4-6-5, 4-6-4, 4-4-4-3), beginning as payment
// cards do and passing the Luhn check. Groups are parted by one blank, dash
// or "%20"; what stands before or after the card (a quantity, its security
// code or expiry) is not part of it. A bare run of 17 digits or more is an
// id, not a card, and so is a run glued to a letter or a decimal point; an
// escape ("%22", "\n") before or after it is no letter.
std::string mask_card_numbers(const std::string& text);

}  // namespace pq::support::log_masking
