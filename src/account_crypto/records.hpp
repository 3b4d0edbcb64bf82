#pragma once
// The records of the account keys: what the credential store keeps and what
// the key commands answer.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pq::account_crypto {

inline constexpr std::string_view kSoftwareEs256 = "software_es256";
inline constexpr std::string_view kRecoveryEd25519 = "recovery_ed25519";
inline constexpr std::string_view kTrusted = "trusted";
inline constexpr std::string_view kEphemeral = "ephemeral";

// Wrong PINs in a row for one sealed secret and the lock they caused.
struct PinAttempts {
  std::uint32_t failures = 0;
  std::uint64_t locked_until = 0;  // Unix seconds; 0 = no lock
  bool operator==(const PinAttempts&) const = default;
};

// This device's wallet address for an account.
struct WalletMeta {
  std::optional<std::string> address;
  bool has_key = false;
  bool operator==(const WalletMeta&) const = default;
};

// What ties the local software key to the key the backend enrolled.
struct AccountKeyMeta {
  std::optional<std::string> key_id;
  std::optional<std::string> key_type;
  std::optional<std::string> trust_level;
  std::optional<std::string> public_key_spki_hex;
  std::optional<std::string> public_key_fpr_hex;
  bool has_software_key = false;
  bool operator==(const AccountKeyMeta&) const = default;
};

// The public half of a new key as the web interface receives it.
struct AccountKeyPublic {
  std::string public_key_spki_hex;
  std::string public_key_fpr_hex;
  std::string key_type;
  std::string trust_level;
  bool operator==(const AccountKeyPublic&) const = default;
};

struct LocalAccountKeyInfo {
  std::optional<std::string> key_id;
  std::string key_type;
  std::string trust_level;
  std::optional<std::string> public_key_fpr_hex;
  std::optional<std::string> public_key_spki_hex;
  bool has_software_key = false;
  bool has_ephemeral_key = false;
  std::optional<std::uint64_t> ephemeral_expires_at_unix;
  bool operator==(const LocalAccountKeyInfo&) const = default;
};

struct RecoveryPhrase {
  std::vector<std::string> words;
  // 1-based indexes the user must re-enter (three distinct words).
  std::vector<std::uint32_t> challenge_indexes;
};

struct RecoveryChallengeWord {
  std::uint32_t index = 0;
  std::string word;
};

struct SignOwnershipResult {
  std::string signature_hex;
  std::string display;
  std::string event_type;
};

struct OwnershipPayloadView {
  std::string display;
  std::string event_type;
  std::string subject_id;
  std::string license_id;
  std::string asset_id;
  bool operator==(const OwnershipPayloadView&) const = default;
};

// The text forms of the records kept in the credential store. The key store
// reads and writes them only through this interface; a text that does not
// read gives none.
class StoredRecordCodecs {
 public:
  virtual ~StoredRecordCodecs() = default;
  virtual std::string write_pin_attempts(const PinAttempts& r) const = 0;
  virtual std::optional<PinAttempts> read_pin_attempts(std::string_view text) const = 0;
  virtual std::string write_wallet_meta(const WalletMeta& r) const = 0;
  virtual std::optional<WalletMeta> read_wallet_meta(std::string_view text) const = 0;
  virtual std::string write_account_key_meta(const AccountKeyMeta& r) const = 0;
  virtual std::optional<AccountKeyMeta> read_account_key_meta(std::string_view text) const = 0;
};

}  // namespace pq::account_crypto
