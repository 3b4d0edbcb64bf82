#pragma once
// The readable view of an ownership payload that the user sees before a
// signature.
#include "account_crypto/records.hpp"
#include "ownership_log/payload.hpp"

namespace pq::account_crypto {

// One sentence describing the entry, its event name and the header's ids.
// Texts from the payload are shown without control characters and without
// bidirectional formatting characters, so they cannot disguise the sentence.
OwnershipPayloadView describe_ownership_payload(const ownership_log::OwnershipPayload& payload);

// Drops C0/C1 controls and bidirectional formatting characters (U+061C,
// U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) from valid UTF-8 text.
std::string displayable_text(std::string_view text);

}  // namespace pq::account_crypto
