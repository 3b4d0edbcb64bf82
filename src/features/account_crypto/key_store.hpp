#pragma once
// The account's signing keys on this machine: the software key sealed under
// the PIN, the ephemeral session key, the recovery key held until it is
// enrolled, and signing ownership-log payloads with them.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account_crypto/primitives.hpp"
#include "account_crypto/records.hpp"
#include "account_crypto/secret_store.hpp"
#include "core/result.hpp"
#include "ownership_log/payload.hpp"

namespace pq::account_crypto {

inline constexpr std::string_view kNotAuthenticated = "Not authenticated";
// Lifetime of an ephemeral session key on the clock that counts suspend.
inline constexpr std::int64_t kEphemeralLifetimeSecs = 28'800;
// The salt of the recovery seed's derivation. Part of the recovery format:
// changing it gives every phrase another key.
inline constexpr std::string_view kRecoveryDomainTag = "pylora-quenfel recovery v1";
static_assert(kRecoveryDomainTag.size() == 26);

// What the key code needs of the signed-in session: its account id, none
// when no one is signed in.
using SignedInAccount = std::optional<std::string>;
// The signed-in account's id, or the text "Not authenticated".
Result<std::string> current_account_id(const SignedInAccount& session);

// Builds the public record: hex of the DER, hex of its SHA-256, the two texts.
AccountKeyPublic account_key_public(ByteSpan der, std::string_view key_type, std::string_view trust_level);

class AccountKeys {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::crypto::AccountKeys";
  explicit AccountKeys(SecretStore& secrets) : secrets_(secrets) {}
  // The store the keys and the wallet metadata are kept in.
  SecretStore& secrets() { return secrets_; }

  // A uniformly drawn P-256 secret scalar in [1, n-1].
  WalletResult<Secret32> new_p256_secret();

  // The software key: made, sealed under the PIN, its metadata stored.
  WalletResult<AccountKeyPublic> create_software_key(std::string_view account_id, std::string_view pin);
  // A session-only key that lives 8 hours in memory.
  Result<AccountKeyPublic> create_ephemeral_key(const SignedInAccount& session);
  WalletStatus bind_enrolled_key(std::string_view account_id, std::string_view key_id, std::string_view key_type,
                                 std::string_view trust_level, std::string_view public_key_fpr_hex,
                                 std::string_view public_key_spki_hex);
  LocalAccountKeyInfo account_key_status(std::string_view account_id);
  bool has_live_ephemeral_key(std::string_view account_id);
  void forget_unlocked_account_key(std::string_view account_id);
  void forget_recovery_key(std::string_view account_id);

  AccountKeyMeta load_account_key_meta(std::string_view account_id);
  WalletStatus store_account_key_meta(std::string_view account_id, const AccountKeyMeta& meta);

  // The wallet address of the signed-in account on this device.
  Result<std::string> current_device_id(const SignedInAccount& session);
  // Opens the account's wallet key with the PIN (wrong PINs are counted) and
  // records its address in the wallet metadata; the address, or the
  // wallet's error text. Blocks for the key derivation.
  Result<std::string> unlock_wallet_address(std::string_view account_id, std::string_view pin);

  // Signs the payload with the key chosen by key id ("pending", "software",
  // "ephemeral" or an enrolled key's id).
  WalletResult<SignOwnershipResult> sign_with_account_key(std::string_view account_id, std::string_view payload_hex,
                                                          std::string_view key_id, std::optional<std::string_view> pin);
  WalletResult<Signature64> sign_with_software_key(std::string_view account_id, std::optional<std::string_view> pin,
                                                   ByteSpan message);
  WalletResult<Signature64> sign_with_ephemeral_key(std::string_view account_id, ByteSpan message);

  // A new 24-word phrase with three challenge positions; the recovery key
  // derived from it is held until it is enrolled or forgotten.
  Result<RecoveryPhrase> new_recovery_phrase(const SignedInAccount& session);
  Result<AccountKeyPublic> check_recovery_answers(const SignedInAccount& session,
                                                  const std::vector<RecoveryChallengeWord>& answers);

 private:
  struct EphemeralKeyEntry {
    std::optional<std::string> key_id;
    std::int64_t expires_boot_nanos = 0;
    Secret32 secret;
  };
  struct RecoveryKeyEntry {
    std::vector<std::string> words;
    std::vector<std::uint8_t> public_key_der;
    Secret32 seed;
    std::vector<std::uint32_t> challenge_indexes;
    ~RecoveryKeyEntry() {
      for (auto& w : words) wipe(w);
    }
  };
  WalletResult<Signature64> sign_software(std::string_view account_id, std::optional<std::string_view> pin,
                                          ByteSpan message);
  WalletResult<Signature64> sign_ephemeral(std::string_view account_id, ByteSpan message);
  std::optional<WalletResult<Signature64>> sign_pending_recovery(std::string_view account_id, ByteSpan message);
  bool ephemeral_alive(const EphemeralKeyEntry& e) const;

  SecretStore& secrets_;
  std::mutex ephemeral_mutex_;
  std::map<std::string, EphemeralKeyEntry, std::less<>> ephemeral_;
  std::mutex recovery_mutex_;
  std::map<std::string, RecoveryKeyEntry, std::less<>> recovery_;
};

}  // namespace pq::account_crypto
