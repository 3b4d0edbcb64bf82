#pragma once
// The secret store's services for the account keys: the credential-store
// entries, secrets sealed under a PIN with wrong-PIN counting and lock-out,
// and this device's wallet address.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "account_crypto/primitives.hpp"
#include "account_crypto/records.hpp"
#include "account_crypto/wallet_error.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "platform/credential_store.hpp"

namespace pq::account_crypto {

template <class T>
using WalletResult = Result<T, WalletError>;
using WalletStatus = Result<void, WalletError>;

// Prefix of a sealed key in the current envelope.
inline constexpr std::string_view kSealedPrefix = "v2$";
inline constexpr std::string_view kPinAttemptsSuffix = "-pin-attempts";

// Argon2id at the PIN cost (64 MiB, 3 passes, 1 lane) over the PIN's bytes.
WalletResult<Secret32> derive_pin_key(std::string_view pin, ByteSpan salt);
// Argon2id at the default cost (19 MiB, 2 passes, 1 lane).
WalletResult<Secret32> derive_key_default_cost(std::string_view secret, ByteSpan salt);

// "0x" and the lower-case hex of the last 20 bytes of SHA-256 of the secret.
std::string wallet_address_from_secret(std::span<const std::uint8_t, 32> secret);

// Seconds of lock-out after `failures` wrong PINs in a row (0 below five).
std::uint64_t pin_lockout_seconds(std::uint32_t failures);

class SecretStore {
 public:
  // Records are kept in their JSON forms unless other codecs are given.
  SecretStore(platform::CredentialStore& store, RandomSource& random, const Clock& clock,
              const StoredRecordCodecs& codecs = json_record_codecs())
      : store_(store), random_(random), clock_(clock), codecs_(codecs) {}

  std::optional<std::string> read_credential_entry(std::string_view entry);
  WalletStatus write_credential_entry(std::string_view entry, std::string_view text);
  void delete_credential_entry(std::string_view entry);
  // True when "{account}-account-key" holds any text.
  bool account_key_exists(std::string_view account_id);

  // Seals the secret under the PIN into `key_entry` (new salt and nonce every
  // time, the entry name as associated data), then deletes `salt_entry`.
  WalletStatus seal_with_pin(std::string_view pin, ByteSpan secret, std::string_view key_entry,
                             std::string_view salt_entry);
  // Opens a sealed secret, counting wrong PINs under one process-wide lock.
  // A key in the older format is sealed anew after it opens.
  WalletResult<SecretBytes> unseal_with_pin(std::string_view pin, std::string_view key_entry,
                                            std::string_view salt_entry);

  WalletMeta load_wallet_meta(std::string_view account_id);
  WalletStatus store_wallet_meta(std::string_view account_id, const WalletMeta& meta);
  WalletStatus set_wallet_address(std::string_view account_id, std::string_view address);
  // The account's device address, made from fresh random bytes on first use.
  WalletResult<std::string> ensure_wallet(std::string_view account_id);

  RandomSource& random() { return random_; }
  const Clock& clock() const { return clock_; }
  const StoredRecordCodecs& codecs() const { return codecs_; }

 private:
  WalletResult<SecretBytes> open_sealed(std::string_view pin, std::string_view key_entry, std::string_view salt_entry,
                                        bool& legacy);

  platform::CredentialStore& store_;
  RandomSource& random_;
  const Clock& clock_;
  const StoredRecordCodecs& codecs_;
  std::mutex pin_attempt_lock_;
};

}  // namespace pq::account_crypto
