// Cost of one account-key signature, in milliseconds, beside OpenSSL's own
// signatures on the same curves in the same run (compare also with
// `openssl speed ecdsap256 ed25519`).
//
// BM_SealedSoftwareKeySign is what a user waits for: opening the PIN-sealed
// key (Argon2id at 64 MiB, 3 passes) and one ES256 signature.
//
// BM_Es256Sign_Ratio runs ours and OpenSSL's alternately and reports
// ours_over_reference (goal: at most 1.0 in every pair).
#include <benchmark/benchmark.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "../side_by_side.hpp"
#include "account_crypto/primitives.hpp"
#include "account_crypto/secret_store.hpp"
#include "fakes/memory_credential_store.hpp"

namespace {

using namespace pq::account_crypto;

// The stored forms are irrelevant to the timing; none is read here.
class NoRecords final : public StoredRecordCodecs {
 public:
  std::string write_pin_attempts(const PinAttempts&) const override { return {}; }
  std::optional<PinAttempts> read_pin_attempts(std::string_view) const override { return {}; }
  std::string write_wallet_meta(const WalletMeta&) const override { return {}; }
  std::optional<WalletMeta> read_wallet_meta(std::string_view) const override { return {}; }
  std::string write_account_key_meta(const AccountKeyMeta&) const override { return {}; }
  std::optional<AccountKeyMeta> read_account_key_meta(std::string_view) const override { return {}; }
};

const std::vector<std::uint8_t> kMessage(114, 0x5A);  // a signing message of a 94-byte payload

Secret32 test_scalar() {
  Secret32 s;
  for (std::size_t i = 0; i < 32; ++i) s[i] = static_cast<std::uint8_t>(i + 1);
  return s;
}

void BM_SealedSoftwareKeySign(benchmark::State& state) {
  pq::platform::MemoryCredentialStore store;
  NoRecords codecs;
  SecretStore secrets(store, OsRandom::instance(), pq::SystemClock::instance(), codecs);
  const Secret32 scalar = test_scalar();
  if (!secrets.seal_with_pin("2580", scalar.span(), "bench-account-key", "bench-account-salt").ok())
    state.SkipWithError("seal failed");
  for (auto _ : state) {
    auto secret = secrets.unseal_with_pin("2580", "bench-account-key", "bench-account-salt");
    auto sig = sign_es256(secret->span(), kMessage);
    benchmark::DoNotOptimize(sig);
  }
}
BENCHMARK(BM_SealedSoftwareKeySign)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Es256Sign_Ours(benchmark::State& state) {
  const Secret32 scalar = test_scalar();
  for (auto _ : state) benchmark::DoNotOptimize(sign_es256(scalar.span(), kMessage));
}
BENCHMARK(BM_Es256Sign_Ours)->Unit(benchmark::kMicrosecond);

void BM_Es256Sign_OpenSsl(benchmark::State& state) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::vector<unsigned char> sig(80);
  for (auto _ : state) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t len = sig.size();
    EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get());
    EVP_DigestSign(ctx.get(), sig.data(), &len, kMessage.data(), kMessage.size());
    benchmark::DoNotOptimize(sig.data());
  }
}
BENCHMARK(BM_Es256Sign_OpenSsl)->Unit(benchmark::kMicrosecond);

// Against OpenSSL at its quickest: the key's signing context made once and
// reused, the digest fetched once; each call hashes the message and signs
// the digest. Goal: ours_over_reference at most 1.0 in every pair. A side is
// kSignsPerSide signatures, a few milliseconds, so that one interrupt or one
// preemption does not decide a pair.
constexpr int kSignsPerSide = 256;

void BM_Es256Sign_Ratio(benchmark::State& state) {
  const Secret32 scalar = test_scalar();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), EVP_PKEY_CTX_free);
  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, "SHA256", nullptr), EVP_MD_free);
  if (!ctx || !md || EVP_PKEY_sign_init(ctx.get()) != 1) {
    state.SkipWithError("no signing context");
    return;
  }
  std::vector<unsigned char> sig(80);
  bool ok = true;
  bench::side_by_side(
      state, kSignsPerSide, [&] { benchmark::DoNotOptimize(sign_es256(scalar.span(), kMessage)); },
      [&] {
        unsigned char digest[32];
        unsigned int digest_len = 0;
        EVP_Digest(kMessage.data(), kMessage.size(), digest, &digest_len, md.get(), nullptr);
        std::size_t len = sig.size();
        ok &= EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest, digest_len) == 1;
        benchmark::DoNotOptimize(sig.data());
      });
  if (!ok) state.SkipWithError("OpenSSL did not sign");
}
BENCHMARK(BM_Es256Sign_Ratio)->Unit(benchmark::kMicrosecond)->UseManualTime();

void BM_Ed25519Sign_Ours(benchmark::State& state) {
  const Secret32 seed = test_scalar();
  for (auto _ : state) benchmark::DoNotOptimize(sign_ed25519(seed.span(), kMessage));
}
BENCHMARK(BM_Ed25519Sign_Ours)->Unit(benchmark::kMicrosecond);

void BM_Ed25519Sign_OpenSsl(benchmark::State& state) {
  const Secret32 seed = test_scalar();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), 32), EVP_PKEY_free);
  std::vector<unsigned char> sig(64);
  for (auto _ : state) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t len = sig.size();
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
    EVP_DigestSign(ctx.get(), sig.data(), &len, kMessage.data(), kMessage.size());
    benchmark::DoNotOptimize(sig.data());
  }
}
BENCHMARK(BM_Ed25519Sign_OpenSsl)->Unit(benchmark::kMicrosecond);

}  // namespace
