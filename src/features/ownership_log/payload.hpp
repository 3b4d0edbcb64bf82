#pragma once
// Ownership-log payloads: the binary entries that the backend prepares and an
// account key signs. A payload is a 94-byte big-endian header followed by a
// body whose layout depends on the event type.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ownership_log/bytes.hpp"

namespace pq::ownership_log {

inline constexpr std::size_t kHeaderSize = 94;
// The domain prefix of every signing message; a zero byte follows it.
inline constexpr std::string_view kSigningPrefix = "pylora.ownership.v1";

enum class OwnershipEventType : std::uint8_t {
  Acquire = 1,
  TransferOut = 2,
  TransferIn = 3,
  Revoke = 4,
  KeyAdd = 5,
  KeyRevoke = 6,
  KeyReset = 7,
  Genesis = 8,
  ResaleOrder = 9,
};

// "acquire", "transfer_out", ... "resale_order".
std::string_view event_name(OwnershipEventType type);

using Bytes32 = std::array<std::uint8_t, 32>;

struct AcquireBody {
  std::string id_a;
  std::uint8_t asset_kind = 0;
  std::string currency;
  std::uint64_t amount = 0;
};

struct TransferBody {
  bool outgoing = false;  // true for transfer_out
  std::string id_a;
  std::string id_b;
  std::string currency;
  std::uint64_t amount = 0;
};

struct RevokeBody {
  std::uint8_t code = 0;
  std::string reason;
};

struct KeyAddBody {
  Bytes32 key_fpr{};
  std::uint8_t key_type_code = 0;
  std::uint8_t trust_level_code = 0;
  std::string id_a;
  std::string added_via;
};

struct KeyRevokeBody {
  Bytes32 key_fpr{};
  std::string id_a;
  std::string reason;
};

struct KeyResetBody {
  Bytes32 key_fpr{};
  std::uint64_t value = 0;
};

struct GenesisBody {
  std::string label;
  std::uint8_t code = 0;
  Bytes32 genesis_bytes32{};
};

struct ResaleOrderBody {
  std::string id_a;
  std::uint64_t indicative_min = 0;
  std::uint64_t indicative_max = 0;
  std::uint64_t value_a = 0;
  std::string currency;
  std::uint64_t value_b = 0;
  std::string id_b;
};

using OwnershipEventBody = std::variant<AcquireBody, TransferBody, RevokeBody, KeyAddBody, KeyRevokeBody, KeyResetBody,
                                        GenesisBody, ResaleOrderBody>;

struct OwnershipPayload {
  std::uint8_t version = 1;
  std::uint8_t header_byte1 = 0;
  std::uint8_t price_binding = 0;
  OwnershipEventType event_type = OwnershipEventType::Acquire;
  std::string subject_id;
  std::string license_id;
  std::string asset_id;
  std::uint64_t header_u64 = 0;
  Bytes32 header_bytes32{};
  OwnershipEventBody body;
};

// Decodes a payload; the error is a plain text such as "payload too short".
Read<OwnershipPayload> parse_ownership_payload(ByteView payload);

// The exact bytes an account key signs: the prefix, a zero byte, the payload
// as received.
std::vector<std::uint8_t> ownership_signing_message(ByteView payload);

// Payload hex text as callers receive it: trimmed of Unicode white space at
// both ends, then every leading "0x" removed (lower-case x only; "0X" stays and
// fails as a digit).
std::string_view strip_payload_hex(std::string_view text);

// Hex digits decoded two per byte, either case, nothing stripped. Errors:
// "Odd number of digits" (checked first), or "Invalid character 'c' at
// position i" with the byte index of the offending character.
Read<std::vector<std::uint8_t>> decode_hex_digits(std::string_view digits);

// The stripped text decoded two digits per byte, either case. Errors:
// "Odd number of digits" (checked first), or "Invalid character 'c' at
// position i" with the byte index in the stripped text.
Read<std::vector<std::uint8_t>> decode_payload_hex(std::string_view text);

}  // namespace pq::ownership_log
