#include "account_crypto/secret_store.hpp"

#include <algorithm>
#include <limits>

#include "core/encoding.hpp"
#include "core/hash.hpp"
#include "core/log.hpp"
#include "core/try.hpp"
#include "ownership_log/payload.hpp"

namespace pq::account_crypto {

namespace {

constexpr std::size_t kSaltSize = 16;
constexpr std::uint32_t kFailuresBeforeLock = 5;
constexpr std::uint64_t kFirstLockSeconds = 30;
constexpr std::uint64_t kMaxLockSeconds = 3600;

WalletResult<Secret32> derive(const Argon2Cost& cost, std::string_view password, ByteSpan salt) {
  Secret32 key;
  auto st = argon2id(cost, as_bytes(password), salt, key.span());
  if (!st.ok()) return make_err(WalletError::argon2(st.error()));
  return key;
}

WalletResult<std::vector<std::uint8_t>> hex_bytes(std::string_view text) {
  PQ_TRY_WITH(auto r, ownership_log::decode_hex_digits(text), WalletError::hex);
  return r;
}

std::string entry_name(std::string_view account_id, std::string_view suffix) {
  return std::string(account_id) + std::string(suffix);
}

}  // namespace

WalletResult<Secret32> derive_pin_key(std::string_view pin, ByteSpan salt) { return derive(kPinKeyCost, pin, salt); }

WalletResult<Secret32> derive_key_default_cost(std::string_view secret, ByteSpan salt) {
  return derive(kDefaultKeyCost, secret, salt);
}

std::string wallet_address_from_secret(std::span<const std::uint8_t, 32> secret) {
  const Sha256Digest digest = sha256(std::span<const std::uint8_t>(secret));
  return "0x" + hex_encode(std::span(digest.data() + 12, 20));
}

std::uint64_t pin_lockout_seconds(std::uint32_t failures) {
  if (failures < kFailuresBeforeLock) return 0;
  const std::uint32_t doublings = std::min<std::uint32_t>(failures - kFailuresBeforeLock, 16);
  return std::min(kFirstLockSeconds << doublings, kMaxLockSeconds);
}

std::optional<std::string> SecretStore::read_credential_entry(std::string_view entry) { return store_.read(entry); }

WalletStatus SecretStore::write_credential_entry(std::string_view entry, std::string_view text) {
  auto st = store_.write(entry, text);
  if (!st.ok()) return make_err(WalletError::credential_store(st.error()));
  return {};
}

void SecretStore::delete_credential_entry(std::string_view entry) { store_.remove(entry); }

bool SecretStore::account_key_exists(std::string_view account_id) {
  return read_credential_entry(entry_name(account_id, "-account-key")).has_value();
}

WalletStatus SecretStore::seal_with_pin(std::string_view pin, ByteSpan secret, std::string_view key_entry,
                                        std::string_view salt_entry) {
  std::array<std::uint8_t, kSaltSize> salt{};
  if (auto st = random_.fill(salt); !st.ok()) return make_err(WalletError::signing(st.error()));
  PQ_TRY(auto key, derive_pin_key(pin, salt));
  std::array<std::uint8_t, kGcmNonceSize> nonce{};
  if (auto st = random_.fill(nonce); !st.ok()) return make_err(WalletError::signing(st.error()));
  auto sealed = aes256gcm_seal(key.span(), nonce, secret, as_bytes(key_entry));
  key.clear();
  if (!sealed.ok()) return make_err(WalletError::signing(sealed.error()));
  std::vector<std::uint8_t> blob(nonce.begin(), nonce.end());
  blob.insert(blob.end(), sealed->begin(), sealed->end());
  const std::string text = std::string(kSealedPrefix) + hex_encode(salt) + "$" + hex_encode(blob);
  PQ_TRY_STATUS(write_credential_entry(key_entry, text));
  delete_credential_entry(salt_entry);
  return {};
}

WalletResult<SecretBytes> SecretStore::open_sealed(std::string_view pin, std::string_view key_entry,
                                                   std::string_view salt_entry, bool& legacy) {
  auto text = read_credential_entry(key_entry);
  if (!text) return make_err(WalletError::not_initialized());

  std::vector<std::uint8_t> salt, blob;
  std::string_view aad;
  legacy = !std::string_view(*text).starts_with(kSealedPrefix);
  if (!legacy) {
    const std::string_view rest = std::string_view(*text).substr(kSealedPrefix.size());
    const auto dollar = rest.find('$');
    if (dollar == std::string_view::npos) return make_err(WalletError::hex("Malformed sealed key"));
    PQ_TRY(auto s, hex_bytes(rest.substr(0, dollar)));
    PQ_TRY(auto b, hex_bytes(rest.substr(dollar + 1)));
    salt = std::move(s);
    blob = std::move(b);
    aad = key_entry;
  } else {
    auto salt_text = read_credential_entry(salt_entry);
    if (!salt_text) return make_err(WalletError::not_initialized());
    PQ_TRY(auto s, hex_bytes(*salt_text));
    PQ_TRY(auto b, hex_bytes(*text));
    salt = std::move(s);
    blob = std::move(b);
  }
  if (blob.size() < kGcmNonceSize) return make_err(WalletError::hex("Encrypted blob too short"));

  PQ_TRY(auto key, legacy ? derive_key_default_cost(pin, salt) : derive_pin_key(pin, salt));
  auto opened = aes256gcm_open(key.span(), ByteSpan(blob).first(kGcmNonceSize), ByteSpan(blob).subspan(kGcmNonceSize),
                               as_bytes(aad));
  key.clear();
  if (!opened.ok) {
    if (opened.failure == OpenFailure::TagMismatch) return make_err(WalletError::decryption_failed());
    return make_err(WalletError::signing(opened.error));
  }
  return SecretBytes(std::move(opened.plaintext));
}

WalletResult<SecretBytes> SecretStore::unseal_with_pin(std::string_view pin, std::string_view key_entry,
                                                       std::string_view salt_entry) {
  std::lock_guard lock(pin_attempt_lock_);
  const std::string attempts_entry = std::string(key_entry) + std::string(kPinAttemptsSuffix);
  PinAttempts attempts;
  if (auto text = read_credential_entry(attempts_entry)) {
    attempts = codecs_.read_pin_attempts(*text).value_or(PinAttempts{});
  }
  const auto now = static_cast<std::uint64_t>(clock_.unix_secs());
  if (now < attempts.locked_until) return make_err(WalletError::pin_locked(attempts.locked_until - now));

  bool legacy = false;
  auto opened = open_sealed(pin, key_entry, salt_entry, legacy);
  if (opened.ok()) {
    if (attempts.failures != 0 || attempts.locked_until != 0) delete_credential_entry(attempts_entry);
    if (legacy) {
      auto resealed = seal_with_pin(pin, opened->span(), key_entry, salt_entry);
      if (!resealed.ok())
        log::warn(kLogTarget, "Could not upgrade a sealed key to the current envelope: {}", resealed.error().display());
    }
    return opened;
  }
  if (opened.error().kind != WalletError::Kind::DecryptionFailed) return opened;

  if (attempts.failures < std::numeric_limits<std::uint32_t>::max()) ++attempts.failures;
  const std::uint64_t lock_seconds = pin_lockout_seconds(attempts.failures);
  if (lock_seconds == 0) {
    attempts.locked_until = 0;
  } else {
    attempts.locked_until = now > std::numeric_limits<std::uint64_t>::max() - lock_seconds
                                ? std::numeric_limits<std::uint64_t>::max()
                                : now + lock_seconds;
  }
  if (auto st = write_credential_entry(attempts_entry, codecs_.write_pin_attempts(attempts)); !st.ok())
    log::error(kLogTarget, "Failed to record a wrong PIN attempt: {}", st.error().display());
  if (now < attempts.locked_until) return make_err(WalletError::pin_locked(attempts.locked_until - now));
  return make_err(WalletError::decryption_failed());
}

WalletMeta SecretStore::load_wallet_meta(std::string_view account_id) {
  if (auto text = read_credential_entry(entry_name(account_id, "-wallet-meta"))) {
    if (auto meta = codecs_.read_wallet_meta(*text)) return *meta;
  }
  if (auto address = read_credential_entry(entry_name(account_id, "-wallet-address"))) {
    WalletMeta meta{*address, true};
    if (store_wallet_meta(account_id, meta).ok()) delete_credential_entry(entry_name(account_id, "-wallet-address"));
    return meta;
  }
  if (read_credential_entry(entry_name(account_id, "-wallet-salt")) ||
      read_credential_entry(entry_name(account_id, "-wallet-key"))) {
    WalletMeta meta{std::nullopt, true};
    (void)store_wallet_meta(account_id, meta);
    return meta;
  }
  return WalletMeta{std::nullopt, false};
}

WalletStatus SecretStore::store_wallet_meta(std::string_view account_id, const WalletMeta& meta) {
  return write_credential_entry(entry_name(account_id, "-wallet-meta"), codecs_.write_wallet_meta(meta));
}

WalletStatus SecretStore::set_wallet_address(std::string_view account_id, std::string_view address) {
  WalletMeta meta = load_wallet_meta(account_id);
  meta.address = std::string(address);
  meta.has_key = true;
  return store_wallet_meta(account_id, meta);
}

WalletResult<std::string> SecretStore::ensure_wallet(std::string_view account_id) {
  WalletMeta meta = load_wallet_meta(account_id);
  if (meta.address) return *meta.address;
  Secret32 secret;
  if (auto st = random_.fill(secret.span()); !st.ok()) return make_err(WalletError::signing(st.error()));
  const std::string address = wallet_address_from_secret(secret.span());
  secret.clear();
  PQ_TRY_STATUS(set_wallet_address(account_id, address));
  return address;
}

}  // namespace pq::account_crypto
